// The rows of the input list view: one row per FileList entry in the order the entries were
// added, with the columns Filename (the name), Folder and Status. A row keeps its path as the
// bytes the file system gave (a name that is not UTF-8 shows replacement characters but deletes,
// exports and converts as itself). The FileList itself is filled on import threads; the rows
// follow on the main thread through RowFeed, which the FileList's desktop hook writes to.
#pragma once

#include "engine/run/job.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace desktop {

// Where a file stands in the last run: nothing yet, waiting, in hand, written, failed.
enum class RowStatus { None, Waiting, Converting, Converted, Failed };

// The texts and pictures of the list's header and statuses.
struct RowTexts {
    QString name;       // General / Filename
    QString folder;     // General / Folder
    QString status;     // General / Status
    QString waiting;    // General / Waiting
    QString converting; // General / Converting file
    QString converted;  // General / Converted
    QString failed;     // General / Failed
    // The picture of a status (empty icon for None).
    std::function<QIcon(RowStatus)> icon;
};

class FileRowsModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn = 0, FolderColumn = 1, StatusColumn = 2, ColumnCount = 3 };

    explicit FileRowsModel(RowTexts texts, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void appendRows(const std::vector<std::string>& paths);
    void removeRowAt(int row);
    // Removes the rows at `rows` (any order) in one step.
    void removeRowsAt(const std::vector<int>& rows);
    void clear();
    // The row's path as shown (invalid bytes as replacement characters).
    [[nodiscard]] QString rowText(int row) const;
    // The row's path as the bytes that name the file.
    [[nodiscard]] const std::string& rowPath(int row) const
    {
        return m_rows[static_cast<std::size_t>(row)].path;
    }
    // The row holding `path`, or -1.
    [[nodiscard]] int rowOf(const std::string& path) const;

    // Every row waiting: a run starts.
    void setAllWaiting();
    // The row of `path` in hand; it stays so until its outcome (several workers hold one file each).
    void setConverting(const std::string& path);
    // The outcome of one file: converted (output name and size in the tooltip) or failed with its
    // reason, in the words of the console's "Not OK:" line.
    void setOutcome(const engine::FileOutcome& outcome);
    // A run that ended: a row still in hand or waiting has no status (it was not converted).
    void endRun();
    [[nodiscard]] RowStatus status(int row) const { return m_rows[static_cast<std::size_t>(row)].status; }
    [[nodiscard]] QString statusText(int row) const;
    // What a screen reader is told of a row beside its cells: the path, the status with a failure's
    // reason (or the output written), a thumbnail's failure.
    [[nodiscard]] QString rowDescription(int row) const;
    // The rows that failed, top to bottom.
    [[nodiscard]] std::vector<int> failedRows() const;

    // Pictures changed (an icon set): the status column is drawn again.
    void refreshIcons();

    // Thumbnail rows: the Filename cell shows the file's thumbnail (at most `side` pixels) before
    // the name, asked of `request` the first time the cell is drawn; a file of which none could be
    // made shows the failed status's picture, and the reason as the cell's tooltip. Off: the
    // compact list, which asks for nothing.
    void setThumbnails(bool on, int side = 80);
    [[nodiscard]] bool thumbnails() const { return m_thumbnails; }
    void setThumbnailRequest(std::function<void(const std::string&)> request)
    {
        m_request = std::move(request);
    }
    // A thumbnail that came back (null image: it failed with `failure`); a path no longer listed
    // is ignored.
    void setThumbnail(const std::string& path, const QImage& image, const QString& failure);
    // The row's thumbnail as shown (null while none came back or it failed) and its failure.
    [[nodiscard]] QPixmap thumbnail(int row) const { return m_rows[static_cast<std::size_t>(row)].thumb; }
    [[nodiscard]] QString thumbnailFailure(int row) const
    {
        return m_rows[static_cast<std::size_t>(row)].thumbFailure;
    }
    // Thumbnails kept in memory at most; the oldest is dropped (and asked for again when drawn).
    static constexpr std::size_t kKeptThumbnails = 1000;

  private:
    enum class Thumb : std::uint8_t { None, Asked, Shown, Failed };
    struct Row {
        std::string path;
        QString name;   // shown
        QString folder; // shown
        RowStatus status = RowStatus::None;
        QString detail; // the failure's reason, or the output's name and size
        QString damage; // converted from a damaged decode (Keep Damaged): the decoder's complaint
        Thumb thumbState = Thumb::None;
        QPixmap thumb;
        QString thumbFailure;
    };
    QVariant thumbnailData(const Row& r, int role) const;
    static void addRecipeOutcome(Row& r, const engine::FileOutcome& outcome);
    void changed(int row);
    void reindex();

    RowTexts m_texts;
    std::vector<Row> m_rows;
    std::unordered_map<std::string, int> m_index; // path -> row
    bool m_thumbnails = false;
    int m_thumbSide = 80;
    std::function<void(const std::string&)> m_request;
    std::deque<std::string> m_kept; // paths of the thumbnails in memory, oldest first
    QPixmap m_blank;                // the room of a thumbnail not made yet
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

// The size of a file for people: "512 bytes", "14.2 KB", "3.1 MB" (1024-based).
[[nodiscard]] QString sizeText(std::int64_t bytes);

} // namespace desktop
