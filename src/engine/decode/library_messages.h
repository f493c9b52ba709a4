// The image and metadata libraries' messages and their process-wide set-up. The libraries keep one
// message handler per process; it is installed once and hands every message to the thread that
// caused it: to the decoder report of the file that thread has in hand (which loading reads to tell
// a truncated file from a good one), and to standard error when that thread routes its library
// messages there (a debug run). Messages never reach standard output, where the console run writes
// its own lines; a thread that routes nowhere drops them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Once per process, from any thread, before the libraries are used from several threads: FreeImage's
// and Exiv2's message handlers, Exiv2's message level, and Exiv2's XMP toolkit with a lock for the
// threads that share it. Later calls do nothing. The program start and every conversion run call it.
void initialiseLibraries();

// Routes the library messages caused by the calling thread to standard error (`toStandardError`) or
// drops them. Per thread: two runs at once each keep their own routing. Threads start dropping.
void routeLibraryMessages(bool toStandardError);

// The calling thread's routing for the life of a run: set on construction, the previous one back on
// destruction.
class LibraryMessageRoute {
  public:
    explicit LibraryMessageRoute(bool toStandardError);
    ~LibraryMessageRoute();
    LibraryMessageRoute(const LibraryMessageRoute&) = delete;
    LibraryMessageRoute& operator=(const LibraryMessageRoute&) = delete;

  private:
    bool m_previous;
};

// Whether the calling thread's library messages go to standard error.
[[nodiscard]] bool libraryMessagesShown() noexcept;

// Writes library text (whole lines) to standard error, or into the calling thread's held text
// while a HeldLibraryMessages lives on it. The caller has decided that the text is to be shown.
void writeLibraryText(std::string_view text);

// While it lives, the library messages the calling thread would show on standard error are held
// instead: a worker that loads a file ahead of its turn shows them in its turn, after the file's
// "Processing:" line, where one worker alone shows them. What is not released is dropped.
class HeldLibraryMessages {
  public:
    HeldLibraryMessages() noexcept;
    ~HeldLibraryMessages();
    HeldLibraryMessages(const HeldLibraryMessages&) = delete;
    HeldLibraryMessages& operator=(const HeldLibraryMessages&) = delete;

    // Shows the text held so far where it would have gone without the hold, and goes on holding.
    void release();

  private:
    std::string m_text;
    std::string* m_previous;
};

// What the decoders said while one decode of the file in hand ran on this thread.
struct DecoderReport {
    // The decoder says its data ended early: LibRaw's data callback at the end of the file, or the
    // JPEG decoder's "premature end" (for a plain JPEG and inside LibRaw's lossy DNG decoder).
    bool endedEarly = false;
    bool outOfMemory = false;      // LibRaw or FreeImage could not allocate
    std::string memoryDetail;      // where it ran out
    std::string lastMessage;       // the last message of the decode, for a failure's detail
    int messages = 0;              // messages of the decode so far
    bool reading = false;          // a decode is reading the file; only then are short reads counted
    int shortReads = 0;            // reads of the decode that came back shorter than asked
    std::int64_t bytesMissing = 0; // bytes asked for past the end of the file
    int dataWarnings = 0;          // LibRaw's "data corrupted at" reports (a file still decodes)
    // The first complaint about the data while a decode read it and went on: LibRaw's "data
    // corrupted at N", a JPEG decoder's warning about corrupt data (a plain JPEG, an embedded
    // preview, inside a lossy DNG), any other message of FreeImage's decoders. Empty: none.
    std::string damage;

    // Clears what one decode records, before the next decode of the same file.
    void beginDecode();

    // The decode asked, again and again, for data the file does not hold: it read past the end more
    // than once and missed more than a few bytes. A decoder that reads one block over the end of a
    // complete file (LibRaw's lossy DNG decoder does) or a few bytes (bit readers) is not counted.
    [[nodiscard]] bool readPastEnd() const noexcept;
    [[nodiscard]] bool dataEndedEarly() const noexcept { return endedEarly || readPastEnd(); }
};

// A read of the decode in hand came back `missing` bytes short (the caller zeroed them): counted in
// the calling thread's report while it is reading.
void noteShortRead(std::int64_t missing) noexcept;

// A complaint about the data of the decode in hand, kept as the report's damage when it is the first
// while the decode reads (see DecoderReport::damage).
void noteDecoderDamage(std::string_view text);

// Collects the calling thread's library messages into `report` while it lives; scopes nest, the
// innermost collects.
class DecoderReportScope {
  public:
    explicit DecoderReportScope(DecoderReport& report) noexcept;
    ~DecoderReportScope();
    DecoderReportScope(const DecoderReportScope&) = delete;
    DecoderReportScope& operator=(const DecoderReportScope&) = delete;

  private:
    DecoderReport* m_previous;
};

// The calling thread's current report, or nullptr outside any scope.
[[nodiscard]] DecoderReport* currentDecoderReport() noexcept;

} // namespace engine
