/*
 * Presents the folder tree to Qt's views as an item model that keeps no copy of names or states.
 * An index carries a pointer to its DirNode, so data and parent read straight from the node, while
 * the invalid index stands for the root, which never appears as a row. Since views learn nothing
 * from the tree itself, the owner must call reload after a rebuild and refreshStates after an
 * edit.
 */
#include "app/ViewControllers/SelectSync/SelectSyncTreeModel.h"

#include "app/ViewControllers/SelectSync/ButtonCellWithCheckBox.h"
#include "app/ViewControllers/SelectSync/FolderIcon.h"

namespace vx {

SelectSyncTreeModel::SelectSyncTreeModel(SelectSyncTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {}

void SelectSyncTreeModel::reload() {
  beginResetModel();
  endResetModel();
}

void SelectSyncTreeModel::refreshStates() {
  if (tree_.rootNode()) refreshBelow(QModelIndex(), tree_.rootNode());
}

void SelectSyncTreeModel::refreshBelow(const QModelIndex& parent, const DirNode* node) {
  const int n = static_cast<int>(node->subDirNodes.size());
  if (n == 0) return;
  // One dataChanged range may only span rows of a single parent, so each folder with children
  // emits its own. For a{b, c{d, e}} and x, the ranges are rows 0-1 under the root, 0-1 under a
  // and 0-1 under c.
  emit dataChanged(index(0, 0, parent), index(n - 1, 0, parent),
                   {ButtonCellWithCheckBox::SyncStateRole, Qt::CheckStateRole});
  for (int i = 0; i < n; ++i) {
    if (!node->subDirNodes[i]->subDirNodes.empty()) {
      refreshBelow(index(i, 0, parent), node->subDirNodes[i].get());
    }
  }
}

DirNode* SelectSyncTreeModel::nodeAt(const QModelIndex& index) const {
  if (!index.isValid()) return tree_.rootNode();
  return static_cast<DirNode*>(index.internalPointer());
}

QModelIndex SelectSyncTreeModel::indexOf(const DirNode* node) const {
  if (!node || node == tree_.rootNode() || !node->parentDirNode) return {};
  return createIndex(node->row(), 0, const_cast<DirNode*>(node));
}

QModelIndex SelectSyncTreeModel::index(int row, int column, const QModelIndex& parent) const {
  DirNode* p = nodeAt(parent);
  // Before the first build there is no root, so even the top level has no valid index.
  if (!p || column != 0 || row < 0 || row >= static_cast<int>(p->subDirNodes.size())) return {};
  return createIndex(row, 0, p->subDirNodes[row].get());
}

QModelIndex SelectSyncTreeModel::parent(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  // A top-level folder's parent is the root, which indexOf turns into the invalid index, as Qt
  // expects.
  return indexOf(static_cast<DirNode*>(index.internalPointer())->parentDirNode);
}

int SelectSyncTreeModel::rowCount(const QModelIndex& parent) const {
  DirNode* p = nodeAt(parent);
  return p ? static_cast<int>(p->subDirNodes.size()) : 0;
}

int SelectSyncTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool SelectSyncTreeModel::hasChildren(const QModelIndex& parent) const {
  return rowCount(parent) > 0;
}

QVariant SelectSyncTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const DirNode* node = static_cast<DirNode*>(index.internalPointer());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(node->dirName);
    case Qt::DecorationRole: {
      static const QIcon icon = folderIcon();
      return icon;
    }
    case ButtonCellWithCheckBox::SyncStateRole:
      return node->syncState;
    case Qt::CheckStateRole:
      return node->syncState == AllSync  ? Qt::Checked
             : node->syncState == NoSync ? Qt::Unchecked
                                         : Qt::PartiallyChecked;
    default:
      return {};
  }
}

}  // namespace vx
