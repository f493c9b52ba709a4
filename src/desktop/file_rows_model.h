// The rows of the input list view: one column headed "Filename", one row per FileList entry in
// the order the entries were added. The FileList itself is filled on import threads; the rows
// follow on the main thread through RowFeed, which the FileList's desktop hook writes to.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <vector>

namespace desktop {

class FileRowsModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit FileRowsModel(QString header, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void appendRows(const std::vector<std::string>& paths);
    void removeRowAt(int row);
    void clear();
    [[nodiscard]] const QString& rowText(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

  private:
    QString m_header;
    std::vector<QString> m_rows;
};

// Paths handed over from the thread that adds files to the main thread, which takes them in batches.
class RowFeed {
  public:
    void push(const std::string& path);
    [[nodiscard]] std::vector<std::string> take();

  private:
    std::mutex m_lock;
    std::vector<std::string> m_pending;
};

} // namespace desktop
