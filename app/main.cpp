// VexaDrive: the tray application that keeps a folder in sync with Movari.
#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return 0;
}
