/*
 * Maps the node tree onto Qt model indexes, each carrying its node's pointer. The root has no row
 * of its own: the invalid index stands for it, and nodeAt() and indexOf() translate in both
 * directions. The tree is swapped between beginReplace() and endReplace(), and subtreeChanged()
 * announces new check states without a reset.
 */
#include "mailplugin/ChooserTreeModel.h"

namespace vx::mail {

void ChooserTreeModel::beginReplace() {
  beginResetModel();
  // With no root the model reads as empty, so a query during the swap cannot reach the old tree
  // through it.
  root_ = nullptr;
}

void ChooserTreeModel::endReplace(DirNode* root) {
  root_ = root;
  endResetModel();
}

ChooserNode* ChooserTreeModel::nodeAt(const QModelIndex& index) const {
  if (!index.isValid()) return root_;
  // createIndex() was given a ChooserNode*, so the cast back must name that same type.
  return static_cast<ChooserNode*>(index.internalPointer());
}

// Searches the parent's children one by one for the row. Null, the root and a node without a
// parent all give the invalid index.
QModelIndex ChooserTreeModel::indexOf(ChooserNode* node) const {
  if (!node || node == root_) return {};
  DirNode* parent = node->parentDirNode();
  if (!parent) return {};
  for (size_t i = 0; i < parent->getSubNodesCount(); ++i) {
    if (parent->getSubNodeAtIndex(i) == node) return createIndex(static_cast<int>(i), 0, node);
  }
  return {};
}

QModelIndex ChooserTreeModel::index(int row, int column, const QModelIndex& parent) const {
  ChooserNode* p = nodeAt(parent);
  if (!p || row < 0 || column != 0 || static_cast<size_t>(row) >= p->getSubNodesCount()) return {};
  return createIndex(row, 0, p->getSubNodeAtIndex(static_cast<size_t>(row)));
}

QModelIndex ChooserTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return indexOf(nodeAt(child)->parentDirNode());
}

int ChooserTreeModel::rowCount(const QModelIndex& parent) const {
  ChooserNode* p = nodeAt(parent);
  return p ? static_cast<int>(p->getSubNodesCount()) : 0;
}

bool ChooserTreeModel::hasChildren(const QModelIndex& parent) const {
  ChooserNode* p = nodeAt(parent);
  return p && !p->isLeafItem();
}

QVariant ChooserTreeModel::data(const QModelIndex& index, int role) const {
  ChooserNode* node = index.isValid() ? nodeAt(index) : nullptr;
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(node->objectValueForItem());
    case Qt::CheckStateRole:
      return node->getNodeState() ? Qt::Checked : Qt::Unchecked;
    case kSelectableRole:
      return node->isSelectable(allowChosenType_);
    default:
      return {};
  }
}

Qt::ItemFlags ChooserTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Rows stay enabled for browsing; whether the box may be ticked is
  // kSelectableRole's business.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ChooserTreeModel::subtreeChanged(ChooserNode* node) {
  if (!node) return;
  if (node != root_) {
    const QModelIndex i = indexOf(node);
    if (i.isValid()) emit dataChanged(i, i, {Qt::CheckStateRole, kSelectableRole});
  }
  const size_t n = node->getSubNodesCount();
  // Without children there is no last row to name in the range below.
  if (n == 0) return;
  const QModelIndex parent = node == root_ ? QModelIndex() : indexOf(node);
  // One signal spans all direct children, rows 0 to 2 for three of them. Only folders need the
  // recursion, as files have nothing below.
  emit dataChanged(index(0, 0, parent), index(static_cast<int>(n) - 1, 0, parent),
                   {Qt::CheckStateRole, kSelectableRole});
  for (size_t i = 0; i < n; ++i) {
    ChooserNode* child = node->getSubNodeAtIndex(i);
    if (child->isFolder()) subtreeChanged(child);
  }
}

}  // namespace vx::mail
