/*
 * Keeps the list view's rows in step with the paths added, their run statuses and their
 * thumbnails. Rows live in a vector beside a path-to-row map. appendRows adds to both, and each
 * removal rebuilds the map with reindex so the row numbers it holds stay current. A run calls
 * setAllWaiting, then setConverting and setOutcome for each file by path, then endRun, and each
 * change emits dataChanged for the touched cells. Thumbnails are asked for lazily from data()
 * through the request callback and come back through setThumbnail, which keeps at most
 * kKeptThumbnails pictures. RowFeed hands paths from another thread under a mutex, and the main
 * thread takes them in batches.
 */
#include "desktop/file_rows_model.h"

#include "engine/failure.h"

#include <QPainter>

namespace desktop {
namespace {

// Path bytes become display text here only: fromUtf8 turns invalid sequences into replacement
// characters, while Row::path keeps the exact bytes for deleting, exporting and converting.
QString shown(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// `picture` scaled down to fit a square of `side` pixels, in the middle of that square: every row
// of the list has the same height, whatever the shape of its photo.
QPixmap centred(const QPixmap& picture, int side)
{
    QPixmap square(side, side);
    square.fill(Qt::transparent);
    // A null picture gives the empty transparent square; setThumbnails builds m_blank this way.
    if (picture.isNull()) return square;
    // Only a picture larger than the square is scaled; a smaller one keeps its size and is
    // centred. For example, 200x100 into 80 becomes 80x40 drawn at (0, 20), and 40x20 stays as it
    // is at (20, 30).
    const QPixmap fitted = picture.width() > side || picture.height() > side
                               ? picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : picture;
    QPainter painter(&square);
    painter.drawPixmap((side - fitted.width()) / 2, (side - fitted.height()) / 2, fitted);
    return square;
}

} // namespace

QString sizeText(std::int64_t bytes)
{
    // Below 1024 the count is shown whole. 14540 bytes gives 14.199 KB, shown as "14.2 KB"; from
    // 1024 KB on it is divided again, so 3250585 bytes is 3174.4 KB, shown as "3.1 MB".
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    const double kb = static_cast<double>(bytes) / 1024.0;
    if (kb < 1024.0) return QStringLiteral("%1 KB").arg(kb, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(kb / 1024.0, 0, 'f', 1);
}

FileRowsModel::FileRowsModel(RowTexts texts, QObject* parent)
    : QAbstractTableModel(parent), m_texts(std::move(texts))
{
}

int FileRowsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, so no cell has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString FileRowsModel::rowText(int row) const
{
    return shown(rowPath(row));
}

QString FileRowsModel::statusText(int row) const
{
    // The row must be in range; nothing is checked here.
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    switch (r.status) {
    case RowStatus::None:
        return {};
    case RowStatus::Waiting:
        return m_texts.waiting;
    case RowStatus::Converting:
        return m_texts.converting;
    case RowStatus::Converted:
        // Kept from a damaged decode (Keep Damaged): converted, and the list says with what.
        return r.damage.isEmpty() ? m_texts.converted : m_texts.converted + QStringLiteral(": ") + r.damage;
    case RowStatus::Failed:
        // A failed row's text carries its reason after a colon.
        return m_texts.failed + QStringLiteral(": ") + r.detail;
    }
    return {};
}

QVariant FileRowsModel::data(const QModelIndex& index, int role) const
{
    // An index beyond the current rows, for example one kept by a view after a removal, gets an
    // empty value.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = m_rows[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case NameColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return r.name;
        // This test must come before the plain tooltip below, or a failed thumbnail's reason would
        // never reach the tooltip.
        if (m_thumbnails && role == Qt::ToolTipRole && r.thumbState == Thumb::Failed)
            return rowText(index.row()) + QStringLiteral("\n") + r.thumbFailure;
        if (role == Qt::ToolTipRole) return rowText(index.row());
        if (role == Qt::AccessibleDescriptionRole) return rowDescription(index.row());
        if (m_thumbnails && role == Qt::DecorationRole) return thumbnailData(r, role);
        break;
    case FolderColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return r.folder;
        if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole) return rowText(index.row());
        break;
    case StatusColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return statusText(index.row());
        // Only rows with a status get a picture, and only when an icon function was given.
        if (role == Qt::DecorationRole && r.status != RowStatus::None && m_texts.icon)
            return m_texts.icon(r.status);
        if (role == Qt::ToolTipRole && !r.detail.isEmpty()) return r.detail;
        if (role == Qt::AccessibleDescriptionRole) return rowDescription(index.row());
        break;
    default:
        break;
    }
    return {};
}

QString FileRowsModel::rowDescription(int row) const
{
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    QStringList lines{rowText(row)};
    // For a failed row the status text already holds the reason, so the detail is not added again.
    if (r.status == RowStatus::Failed) {
        lines << statusText(row);
    } else if (r.status != RowStatus::None) {
        lines << statusText(row);
        if (!r.detail.isEmpty()) lines << r.detail;
    }
    if (m_thumbnails && r.thumbState == Thumb::Failed) lines << r.thumbFailure;
    return lines.join(QLatin1Char('\n'));
}

QVariant FileRowsModel::thumbnailData(const Row& r, int role) const
{
    (void)role;
    switch (r.thumbState) {
    case Thumb::None:
        // Drawn for the first time (or again after it was dropped): asked for now. The request
        // only queues the path, so drawing never waits.
        const_cast<Row&>(r).thumbState = Thumb::Asked;
        if (m_request) m_request(r.path);
        return m_blank;
    case Thumb::Asked:
        // Drawn again while it waits: asked again, which puts it first. The list's column sizing
        // reads the pictures of many rows it never draws, before the rows on screen are drawn;
        // without this the rows on screen would wait behind all of those.
        if (m_request) m_request(r.path);
        return m_blank;
    case Thumb::Shown:
        return r.thumb;
    case Thumb::Failed:
        // A failed thumbnail shows the failed status's icon at half the side, centred: with side
        // 80, a 40-pixel icon sits in the middle of an 80-pixel square.
        return m_texts.icon ? centred(m_texts.icon(RowStatus::Failed).pixmap(m_thumbSide / 2), m_thumbSide)
                            : m_blank;
    }
    return {};
}

void FileRowsModel::setThumbnails(bool on, int side)
{
    // Nothing changed: no repaint.
    if (on == m_thumbnails && side == m_thumbSide) return;
    m_thumbnails = on;
    // Only a new size throws the pictures away; switching thumbnails off keeps them for when they
    // come back on.
    if (side != m_thumbSide) {
        // Pictures of the old size are made again.
        for (Row& r : m_rows) {
            r.thumbState = Thumb::None;
            r.thumb = {};
        }
        m_kept.clear();
    }
    m_thumbSide = side;
    // The blank is made again on each call so that it always matches the current side.
    m_blank = centred({}, side);
    // The name column is repainted so that views pick up the new mode and size.
    if (!m_rows.empty()) emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn));
}

void FileRowsModel::setThumbnail(const std::string& path, const QImage& image, const QString& failure)
{
    const int row = rowOf(path);
    // The row may have been removed while its picture was being made.
    if (row < 0) return;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    if (image.isNull()) {
        r.thumbState = Thumb::Failed;
        r.thumb = {};
        r.thumbFailure = failure;
    } else {
        r.thumbState = Thumb::Shown;
        r.thumbFailure.clear();
        r.thumb = centred(QPixmap::fromImage(image), m_thumbSide);
        m_kept.push_back(path);
        // Oldest paths are popped until at most kKeptThumbnails remain. A path no longer listed,
        // the row just set, or a row not in the Shown state is skipped. A dropped row goes back to
        // None, so its next draw asks for the picture again.
        while (m_kept.size() > kKeptThumbnails) {
            const int old = rowOf(m_kept.front());
            m_kept.pop_front();
            if (old < 0 || old == row) continue;
            Row& dropped = m_rows[static_cast<std::size_t>(old)];
            if (dropped.thumbState != Thumb::Shown) continue;
            dropped.thumbState = Thumb::None;
            dropped.thumb = {};
        }
    }
    // Only the name cell holds the thumbnail.
    const QModelIndex at = index(row, NameColumn);
    emit dataChanged(at, at);
}

QVariant FileRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case NameColumn:
        return m_texts.name;
    case FolderColumn:
        return m_texts.folder;
    case StatusColumn:
        return m_texts.status;
    default:
        return {};
    }
}

void FileRowsModel::appendRows(const std::vector<std::string>& paths)
{
    if (paths.empty()) return;
    const int first = rowCount();
    // New rows go at the end: three paths added to five rows are announced as rows 5 to 7.
    beginInsertRows({}, first, first + static_cast<int>(paths.size()) - 1);
    for (const std::string& p : paths) {
        // The name is everything after the last "/", and the folder is everything up to and
        // including it: "/a/b.jpg" gives "b.jpg" and "/a/". A path without "/" has an empty
        // folder.
        const std::size_t slash = p.rfind('/');
        Row row;
        row.path = p;
        row.name =
            shown(slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1));
        row.folder = slash == std::string::npos ? QString() : shown(std::string_view(p).substr(0, slash + 1));
        // emplace does not overwrite, so for a path listed twice rowOf finds its first row.
        m_index.emplace(p, static_cast<int>(m_rows.size()));
        m_rows.push_back(std::move(row));
    }
    endInsertRows();
}

void FileRowsModel::removeRowAt(int row)
{
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    // Every later row moved up by one, so the map is rebuilt after the removal.
    reindex();
}

void FileRowsModel::removeRowsAt(const std::vector<int>& rows)
{
    std::vector<bool> gone(m_rows.size(), false);
    bool any = false;
    for (int r : rows) {
        // Out-of-range numbers are ignored, and a number given twice marks the same row once.
        if (r < 0 || r >= rowCount()) continue;
        gone[static_cast<std::size_t>(r)] = true;
        any = true;
    }
    if (!any) return;
    // The rows may be scattered, so they go in one reset instead of one removal signal per row.
    beginResetModel();
    std::vector<Row> kept;
    kept.reserve(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!gone[i]) kept.push_back(std::move(m_rows[i]));
    m_rows = std::move(kept);
    reindex();
    endResetModel();
}

void FileRowsModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_index.clear();
    // The kept-thumbnail queue is emptied too, so eviction never looks for paths that are gone.
    m_kept.clear();
    endResetModel();
}

int FileRowsModel::rowOf(const std::string& path) const
{
    const auto it = m_index.find(path);
    return it == m_index.end() ? -1 : it->second;
}

void FileRowsModel::reindex()
{
    m_index.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_index.emplace(m_rows[i].path, static_cast<int>(i));
}

void FileRowsModel::changed(int row)
{
    const QModelIndex at = index(row, StatusColumn);
    emit dataChanged(at, at);
}

// The previous run's detail and damage are cleared, so no old reasons stay on the rows.
void FileRowsModel::setAllWaiting()
{
    for (Row& r : m_rows) {
        r.status = RowStatus::Waiting;
        r.detail.clear();
        r.damage.clear();
    }
    if (!m_rows.empty()) emit dataChanged(index(0, StatusColumn), index(rowCount() - 1, StatusColumn));
}

void FileRowsModel::setConverting(const std::string& path)
{
    const int row = rowOf(path);
    if (row < 0) return;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    if (r.status != RowStatus::Waiting) return; // finished already (a quick file between polls)
    r.status = RowStatus::Converting;
    changed(row);
}

void FileRowsModel::setOutcome(const engine::FileOutcome& outcome)
{
    const int row = rowOf(outcome.inputPath);
    if (row < 0) return;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    // An outcome with a recipe name is an added output. It adds a line to the detail instead of
    // replacing it.
    if (!outcome.recipe.empty()) {
        addRecipeOutcome(r, outcome);
        changed(row);
        return;
    }
    if (outcome.failure.failed()) {
        r.status = RowStatus::Failed;
        r.detail = shown(engine::describe(outcome.failure));
    } else {
        r.status = RowStatus::Converted;
        // Only the output's file name is shown: "/out/b.png" with 20480 bytes gives "b.png, 20.0
        // KB". A size of 0 adds no size.
        const std::size_t slash = outcome.outputPath.rfind('/');
        const std::string_view name = slash == std::string::npos
                                          ? std::string_view(outcome.outputPath)
                                          : std::string_view(outcome.outputPath).substr(slash + 1);
        r.detail = shown(name);
        if (outcome.bytes > 0) r.detail += QStringLiteral(", ") + sizeText(outcome.bytes);
        // The damage is kept apart for statusText, and it is also added to the detail as its own
        // line.
        r.damage = shown(outcome.damage);
        if (!r.damage.isEmpty()) r.detail += QStringLiteral("\n") + r.damage;
    }
    changed(row);
}

void FileRowsModel::addRecipeOutcome(Row& r, const engine::FileOutcome& outcome)
{
    // An added output comes after the run's own: one more line, and the row fails when it does.
    QString line = shown(outcome.recipe) + QStringLiteral(": ");
    // A failing added output turns the row Failed; a successful one leaves the status as it was.
    if (outcome.failure.failed()) {
        r.status = RowStatus::Failed;
        line += shown(engine::describe(outcome.failure));
    } else {
        const std::size_t slash = outcome.outputPath.rfind('/');
        line += shown(slash == std::string::npos ? std::string_view(outcome.outputPath)
                                                 : std::string_view(outcome.outputPath).substr(slash + 1));
        if (outcome.bytes > 0) line += QStringLiteral(", ") + sizeText(outcome.bytes);
    }
    if (!r.detail.isEmpty()) r.detail += QStringLiteral("\n");
    r.detail += line;
}

void FileRowsModel::endRun()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        // Finished rows keep their status; only rows the run never finished lose theirs.
        if (r.status == RowStatus::Waiting || r.status == RowStatus::Converting) {
            r.status = RowStatus::None;
            changed(static_cast<int>(i));
        }
    }
}

std::vector<int> FileRowsModel::failedRows() const
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].status == RowStatus::Failed) rows.push_back(static_cast<int>(i));
    return rows;
}

void FileRowsModel::refreshIcons()
{
    if (!m_rows.empty()) emit dataChanged(index(0, StatusColumn), index(rowCount() - 1, StatusColumn));
    // A thumbnail that failed shows the failed status's picture.
    if (m_thumbnails && !m_rows.empty())
        emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn));
}

void RowFeed::push(const std::string& path)
{
    std::lock_guard guard(m_lock);
    m_pending.push_back(path);
}

std::vector<std::string> RowFeed::take()
{
    std::lock_guard guard(m_lock);
    // The pending vector is swapped for an empty one under the lock, so each path is returned
    // exactly once and later pushes go into the fresh vector.
    return std::exchange(m_pending, {});
}

} // namespace desktop
