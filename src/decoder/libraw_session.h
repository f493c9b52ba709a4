// LibRaw behind a wall: the steps of a camera-RAW decode as FreeImage's RAW decoder takes them, in a
// file of their own because LibRaw's headers and FreeImage's define the same integer type names
// differently. Nothing here names a type of either library.
#pragma once

#include <cstddef>
#include <memory>

namespace decoder {

// The input file as FreeImage's decoders read it (the members of its FreeImageIO, and the handle).
struct FileAccess {
    unsigned (*read)(void* buffer, unsigned size, unsigned count, void* handle) = nullptr;
    int (*seek)(void* handle, long offset, int origin) = nullptr;
    long (*tell)(void* handle) = nullptr;
    void* handle = nullptr;
};

// The picture a develop gives, as LibRaw's memory image describes it.
struct DevelopedFormat {
    int width = 0;
    int height = 0;
    int colors = 0;
    int bits = 0;
};

// The embedded preview as LibRaw makes it in memory.
struct MadeThumbnail {
    bool made = false;   // false: LibRaw could not make it
    bool bitmap = false; // LibRaw's own pixels, not an encoded stream
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

class RawSession {
  public:
    RawSession();
    ~RawSession();
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;

    // Opens the file with the reading parameters FreeImage sets (the first picture, the camera's
    // white balance and colour matrix, half size on request); false when LibRaw does not know it.
    bool open(const FileAccess& file, bool halfSize);
    // Unpacks and develops the sensor data at 8 bits (the BT.709 curve) or 16 bits (linear) per
    // sample, with automatic brightening off and AHD demosaicing; then frees the sensor data,
    // which the developed picture no longer needs. Null when it went well, else FreeImage's words.
    const char* develop(int bitsPerSample);
    [[nodiscard]] DevelopedFormat format() const;
    // What the last develop found wrong with the structure of the sensor data (all one value,
    // bits per sample 0, tiles or strips that do not fit the picture), or null: the picture is
    // then damaged, whatever LibRaw made of it.
    [[nodiscard]] const char* brokenStructure() const;
    // The picture's size as its headers give it (before its orientation and any halving).
    [[nodiscard]] int storedWidth() const;
    [[nodiscard]] int storedHeight() const;
    // The colour profile the file carries (null when none) and its length.
    [[nodiscard]] const void* profile() const;
    [[nodiscard]] long profileLength() const;
    // Unpacks the embedded preview; false when LibRaw cannot.
    bool unpackThumbnail();
    // The preview in memory (valid until the next call or recycle()).
    MadeThumbnail makeThumbnail();
    // Writes the developed picture into the start of LibRaw's own buffer, rows `pitch` bytes apart
    // top down, and gives the rest of that buffer back to the system (a picture stored upright
    // only; false otherwise, and nothing changed).
    bool writeOverItself(long pitch, bool blueFirst);
    // The picture written so, or null.
    [[nodiscard]] const unsigned char* writtenOverItself() const;
    // Gives the pages of the developed picture back to the system, once it is copied out: freed,
    // its block would stay in memory as a hole the next file's develop does not always reuse.
    void dropPicturePages();
    // Writes the developed picture with its first row at `firstRow` and each next row `stride`
    // bytes further (negative: upwards), red first or blue first. False when LibRaw refuses.
    bool copyPixels(unsigned char* firstRow, long stride, bool blueFirst);
    // Frees everything LibRaw holds for the file.
    void recycle();

  private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace decoder
