// Item model over a SelectSyncTree for the column browser: one column, the
// folder name as text, the check-box state under
// ButtonCellWithCheckBox::SyncStateRole. Rows are the tree's nodes (the
// index's internal pointer); the tree must outlive the model. UI thread only.
#pragma once

#include <QAbstractItemModel>

#include "app/ViewControllers/SelectSync/SelectSyncTree.h"

namespace vx {

class SelectSyncTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit SelectSyncTreeModel(SelectSyncTree& tree, QObject* parent = nullptr);

  // The tree was (re)built: every view starts again from the first column.
  void reload();
  // States changed: every row is repainted with its node's state.
  void refreshStates();

  DirNode* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOf(const DirNode* node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool hasChildren(const QModelIndex& parent) const override;

 private:
  void refreshBelow(const QModelIndex& parent, const DirNode* node);

  SelectSyncTree& tree_;
};

}  // namespace vx
