#include "desktop/file_rows_model.h"

namespace desktop {

FileRowsModel::FileRowsModel(QString header, QObject* parent)
    : QAbstractTableModel(parent), m_header(std::move(header))
{
}

int FileRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant FileRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return m_rows[static_cast<std::size_t>(index.row())];
    return {};
}

QVariant FileRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return m_header;
    return {};
}

void FileRowsModel::appendRows(const std::vector<std::string>& paths)
{
    if (paths.empty()) return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(paths.size()) - 1);
    for (const std::string& p : paths)
        m_rows.push_back(QString::fromStdString(p));
    endInsertRows();
}

void FileRowsModel::removeRowAt(int row)
{
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void FileRowsModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void RowFeed::push(const std::string& path)
{
    std::lock_guard guard(m_lock);
    m_pending.push_back(path);
}

std::vector<std::string> RowFeed::take()
{
    std::lock_guard guard(m_lock);
    return std::exchange(m_pending, {});
}

} // namespace desktop
