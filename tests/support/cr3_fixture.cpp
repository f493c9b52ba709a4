#include "support/cr3_fixture.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>

namespace fixtures {

namespace {

// Big-endian numbers, as the container stores them; the TIFF directory inside is little-endian.
void be16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void be32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(v >> shift & 0xFF);
}
void be64(std::string& out, std::uint64_t v)
{
    be32(out, static_cast<std::uint32_t>(v >> 32));
    be32(out, static_cast<std::uint32_t>(v));
}
void le16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void le32(std::string& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(v >> shift & 0xFF);
}

// A box: its size, its type and its content.
std::string box(const char* type, const std::string& content)
{
    std::string out;
    be32(out, static_cast<std::uint32_t>(8 + content.size()));
    out += std::string(type, 4);
    out += content;
    return out;
}

std::string concat(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += p;
    return out;
}

// Canon's uuid of the metadata box inside moov, and that of the preview box after it.
const std::string kCanonUuid("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
const std::string kPreviewUuid("\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16", 16);

// A little-endian TIFF with one directory of ASCII entries (tag, text) and IFD0's orientation.
std::string tiffDirectory(std::initializer_list<std::pair<std::uint16_t, std::string>> texts)
{
    std::string head = "II*";
    head += '\0';
    le32(head, 8);
    const auto entries = static_cast<std::uint32_t>(texts.size() + 1);
    std::uint32_t dataAt = 8 + 2 + entries * 12 + 4;
    std::string table, data;
    le16(table, entries);
    for (const auto& [tag, text] : texts) {
        const std::string value = text + '\0';
        le16(table, tag);
        le16(table, 2); // ASCII
        le32(table, static_cast<std::uint32_t>(value.size()));
        if (value.size() <= 4) {
            std::string inline_ = value;
            inline_.resize(4, '\0');
            table += inline_;
        } else {
            le32(table, dataAt + static_cast<std::uint32_t>(data.size()));
            data += value;
            if (data.size() % 2) data += '\0';
        }
    }
    le16(table, 0x0112); // Orientation: upright
    le16(table, 3);
    le32(table, 1);
    le32(table, 1);
    le32(table, 0); // no next directory
    return head + table + data;
}

} // namespace

std::string makeTestCr3(const TestCr3Options& o)
{
    const std::string ftyp = box("ftyp", concat({"crx ", std::string("\0\0\0\1", 4), "crx isom"}));

    const std::string cncv = box("CNCV", "CanonCR3_001/01.09.00/00.00.00");
    const std::string cmt1 = box("CMT1", tiffDirectory({{0x010f, "Canon"}, {0x0110, o.model}}));
    const std::string canon = box("uuid", concat({kCanonUuid, cncv, cmt1}));

    // The sensor data's image header, as the CRAW entry carries it (LibRaw reads its first 85 bytes).
    std::string cmp1;
    be16(cmp1, 0);
    be16(cmp1, 0);
    be16(cmp1, 0x100); // version
    be16(cmp1, 0);
    be32(cmp1, o.width);
    be32(cmp1, o.height);
    be32(cmp1, o.tileWidth);
    be32(cmp1, o.height);                                           // tile height: one row of tiles
    cmp1 += static_cast<char>(14);                                  // bits per sample
    cmp1 += static_cast<char>(0x41);                                // four planes; colour filter layout 1
    cmp1 += static_cast<char>(0x00);                                // encoding 0, no wavelet levels
    cmp1 += static_cast<char>(o.tileWidth < o.width ? 0x80 : 0x00); // tile columns
    be32(cmp1, 0x60);                                               // the header size of each tile's data
    cmp1.resize(84, '\0');

    std::string craw(6, '\0');
    be16(craw, 1); // data reference index
    craw += std::string(16, '\0');
    be16(craw,
         static_cast<std::uint32_t>(o.width / 4)); // the JPEG-sized width and height a CRAW entry states
    be16(craw, static_cast<std::uint32_t>(o.height / 4));
    craw.resize(82, '\0');
    craw += box("CMP1", cmp1);
    std::string stsd;
    be32(stsd, 0);
    be32(stsd, 1);
    stsd += box("CRAW", craw);

    const std::uint64_t rawBytes = std::uint64_t{o.width} * o.height * 14 / 8;
    // Where the sensor data lies: after ftyp, moov, the preview box and the mdat header. The moov
    // box is built twice: the offset's own size does not change it.
    const auto moovFor = [&](std::uint64_t dataOffset) {
        std::string stsz, co64, stsc, hdlr, tkhd(84, '\0'), mdhd(24, '\0'), vmhd(12, '\0');
        be32(stsz, 0);
        be32(stsz, static_cast<std::uint32_t>(rawBytes));
        be32(stsz, 1);
        be32(co64, 0);
        be32(co64, 1);
        be64(co64, dataOffset);
        be32(stsc, 0);
        be32(stsc, 1);
        be32(stsc, 1);
        be32(stsc, 1);
        be32(stsc, 1);
        be32(hdlr, 0);
        be32(hdlr, 0);
        hdlr += "vide";
        hdlr += std::string(12, '\0');
        hdlr += std::string("\0", 1);
        const std::string stbl =
            box("stbl", concat({box("stsd", stsd), box("stts", std::string(16, '\0')), box("stsc", stsc),
                                box("stsz", stsz), box("co64", co64)}));
        const std::string minf = box("minf", concat({box("vmhd", vmhd), stbl}));
        const std::string mdia = box("mdia", concat({box("mdhd", mdhd), box("hdlr", hdlr), minf}));
        std::string mvhd(100, '\0');
        return box("moov",
                   concat({box("mvhd", mvhd), canon, box("trak", concat({box("tkhd", tkhd), mdia}))}));
    };

    // The preview box: Canon's uuid, then a PRVW header and the JPEG's bytes (zeros here).
    std::string prvw;
    be32(prvw, 0);
    be32(prvw, 1);
    be32(prvw, 0);
    prvw += "PRVW";
    be32(prvw, 0);
    be16(prvw, 1);
    be16(prvw, 1620);
    be16(prvw, 1080);
    be16(prvw, 1);
    be32(prvw, o.previewBytes);
    const std::uint64_t previewBox = 8 + 16 + prvw.size() + o.previewBytes;

    const std::string moov0 = moovFor(0);
    const std::uint64_t dataOffset = ftyp.size() + moov0.size() + previewBox + 8;
    std::string file = ftyp + moovFor(dataOffset);
    be32(file, static_cast<std::uint32_t>(previewBox));
    file += "uuid" + kPreviewUuid + prvw;

    const std::uint64_t total = dataOffset + rawBytes;
    const std::uint64_t wanted = o.cut ? std::min(o.cut, total) : total;
    // The preview's and the sensor data's bytes are zeros: only as many as the cut keeps.
    if (wanted > file.size())
        file.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, dataOffset - 8)), '\0');
    if (wanted > file.size()) {
        be32(file, static_cast<std::uint32_t>(8 + rawBytes));
        file += "mdat";
    }
    file.resize(static_cast<std::size_t>(wanted), '\0');
    return file;
}

bool writeTestCr3(const std::string& path, const TestCr3Options& options)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = makeTestCr3(options);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

} // namespace fixtures
