/*
 * Builds test inputs: writeZip streams named entries through libarchive's zip writer to a file,
 * and solidPng assembles a PNG in memory from chunks. Each chunk is a big-endian length, a
 * four-letter type, the data and a CRC, built by put32 and chunk; the image data is
 * zlib-compressed scanlines.
 */
#include "support/zip_fixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <zlib.h>

#include <cstdint>
#include <memory>

namespace testsupport {

bool writeZip(const std::string& path, const ZipEntries& entries, bool stored)
{
    // The unique_ptr frees the writer on every early return below.
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(), &archive_write_free);
    if (!out || archive_write_set_format_zip(out.get()) != ARCHIVE_OK) return false;
    // The option's result is ignored; the archive is written either way.
    if (stored) (void)archive_write_set_options(out.get(), "zip:compression=store");
    if (archive_write_open_filename(out.get(), path.c_str()) != ARCHIVE_OK) return false;
    for (const auto& [name, data] : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                        &archive_entry_free);
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0644);
        // The declared size equals the data written below, whose full length is checked.
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
        archive_entry_set_mtime(e.get(), 1700000000, 0);
        if (archive_write_header(out.get(), e.get()) != ARCHIVE_OK) return false;
        // Empty entries skip the data call; a write shorter than the data counts as failure.
        if (!data.empty() &&
            archive_write_data(out.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
            return false;
    }
    // Only the close result tells whether the end of the archive was written.
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

namespace {

void put32(std::string& s, std::uint32_t v)
{
    // Most significant byte first: 0x01020304 appends bytes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data)
{
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    // The CRC covers the type and the data but not the length, hence it is computed over `body`.
    put32(png, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

} // namespace

std::string solidPng(int side, unsigned rgb)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<std::uint32_t>(side));
    put32(header, static_cast<std::uint32_t>(side));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
    chunk(png, "IHDR", header);
    std::string raw;
    for (int y = 0; y < side; ++y) {
        // Each scanline starts with its filter byte; a side of 2 gives rows of 1 + 2 * 3 = 7
        // bytes, 14 in all.
        raw.push_back('\0'); // no filter
        for (int x = 0; x < side; ++x) {
            raw.push_back(static_cast<char>((rgb >> 16) & 0xFF));
            raw.push_back(static_cast<char>((rgb >> 8) & 0xFF));
            raw.push_back(static_cast<char>(rgb & 0xFF));
        }
    }
    // compressBound gives room for the worst case; compress stores the produced length back into
    // `size`, and the resize trims the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    chunk(png, "IDAT", packed);
    // IEND carries no data: only the length 0, the type and its CRC.
    chunk(png, "IEND", {});
    return png;
}

} // namespace testsupport
