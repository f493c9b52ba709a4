// Builds an icon-set archive from its sources: a folder holding theme.cfg (lines may end in LF;
// the archive's copy ends them in CR LF) and one SVG drawing per picture the file names. A value
// with ".png" is drawn at the SVG's own size under that name; any other value is drawn at every
// size a menu or toolbar asks for (value_16.png .. value_64.png), from value.svg.
// Usage: render_iconset OUT.zip SOURCE_FOLDER
#include "catalogue/icon_registries.h"
#include "desktop/status_icons.h"
#include "iconset/icon_set.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kSizes[] = {16, 24, 32, 48, 64};

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string withCrLf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The drawing as a PNG of `side` pixels (the SVG's own size when 0); empty on failure.
std::string renderPng(const fs::path& svg, int side)
{
    QSvgRenderer renderer(QString::fromStdString(svg.string()));
    if (!renderer.isValid()) return {};
    const QSize size = side > 0 ? QSize(side, side) : renderer.defaultSize();
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes.toStdString();
}

bool writeEntry(archive* out, const std::string& name, const std::string& data)
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e.get(), 1735689600, 0); // a fixed time: the same sources give the same bytes
    return archive_write_header(out, e.get()) == ARCHIVE_OK &&
           archive_write_data(out, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: render_iconset OUT.zip SOURCE_FOLDER\n";
        return 2;
    }
    const fs::path target = argv[1];
    const fs::path source = argv[2];
    const std::string cfg = withCrLf(readText(source / "theme.cfg"));
    if (iconset::iniValue(cfg, "Theme", "Name").empty()) {
        std::cerr << "render_iconset: " << (source / "theme.cfg").string() << " names no set\n";
        return 1;
    }

    // Entry name -> picture, in name order so the archive comes out the same every time.
    std::map<std::string, std::string> pictures;
    const auto draw = [&](const std::string& value, const std::vector<int>& sides) {
        const bool fullName = iconset::pictureEntryName(value, 0) == value;
        const fs::path svg = source / ((fullName ? value.substr(0, value.size() - 4) : value) + ".svg");
        for (const int side : sides) {
            const std::string entry = iconset::pictureEntryName(value, side);
            if (pictures.count(entry) != 0) continue;
            std::string png = renderPng(svg, fullName ? 0 : side);
            if (png.empty()) {
                std::cerr << "render_iconset: cannot draw " << svg.string() << "\n";
                return false;
            }
            pictures.emplace(entry, std::move(png));
        }
        return true;
    };
    const catalogue::IconRegistries registries = catalogue::buildIconRegistries();
    for (const auto& [name, number] : registries.ButtonImages)
        if (const std::string v = iconset::iniValue(cfg, "Buttons", name); !v.empty() && !draw(v, {16}))
            return 1;
    for (const auto& [name, number] : registries.MenuIcons)
        if (const std::string v = iconset::iniValue(cfg, "Icons", name);
            !v.empty() && !draw(v, std::vector<int>(std::begin(kSizes), std::end(kSizes))))
            return 1;

    for (const std::string_view name : desktop::kStatusIconNames)
        if (const std::string v = iconset::iniValue(cfg, desktop::kStatusSection, name);
            !v.empty() && !draw(v, {desktop::kStatusIconSize}))
            return 1;

    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    const fs::path partial = target.string() + ".part";
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(), &archive_write_free);
    bool ok = out && archive_write_set_format_zip(out.get()) == ARCHIVE_OK &&
              archive_write_open_filename(out.get(), partial.c_str()) == ARCHIVE_OK;
    // theme.cfg first: the display name is read from it without going through the pictures.
    ok = ok && writeEntry(out.get(), "theme.cfg", cfg);
    for (const auto& [entry, png] : pictures)
        ok = ok && writeEntry(out.get(), entry, png);
    ok = ok && archive_write_close(out.get()) == ARCHIVE_OK;
    out.reset();
    if (ok) fs::rename(partial, target, ec);
    if (!ok || ec) {
        fs::remove(partial, ec);
        std::cerr << "render_iconset: cannot write " << target.string() << "\n";
        return 1;
    }
    return 0;
}
