// The folder icon of the selective-sync rows, drawn in code.
#pragma once

#include <QIcon>

namespace vx {

QIcon folderIcon();

}  // namespace vx
