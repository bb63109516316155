// The item model the chooser's column browser shows: a view of the node
// tree (DirNode/FileNode) whose root the sheet owns.
//
// display: the node's shown value; check state: ticked for chosen and
// covered nodes; kSelectableRole: whether the node may be ticked with the
// sheet's allowed kind. Main thread only; the sheet calls reload() whenever
// it replaces the tree, before the old nodes go away.
#pragma once

#include <QAbstractItemModel>

#include "mailplugin/ButtonCellWithCheckBox.h"
#include "mailplugin/DirNode.h"

namespace vx::mail {

class ChooserTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit ChooserTreeModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}

  void setAllowChosenType(int kind) { allowChosenType_ = kind; }
  // Call beginReplace() before dropping the old tree and endReplace(root)
  // once the new one stands.
  void beginReplace();
  void endReplace(DirNode* root);
  // Redraws the node and everything below it.
  void subtreeChanged(ChooserNode* node);

  ChooserNode* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOf(ChooserNode* node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  DirNode* root_ = nullptr;
  int allowChosenType_ = 2;
};

}  // namespace vx::mail
