/*
 * Gives each input of a run its own output path. claim takes the natural path when it is new; on a
 * repeat it continues from that name's stored next number (first 2), skips numbered paths already
 * taken, takes the first free one and stores the number after it. firstFree runs the same search
 * without taking anything. claimsOfFirst replays the claims of a list's first entries, so a later
 * shard starts from the state earlier shards left.
 */
#include "engine/run/naming_claims.h"

#include "engine/run/resume.h"

#include <algorithm>

namespace engine {

std::string numberedPath(const std::string& natural, std::size_t number)
{
    const std::size_t slash = natural.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot is searched over the whole path, so in "a.d/IMG" it lies before nameStart and the
    // result is "a.d/IMG_2".
    const std::size_t dot = natural.rfind('.');
    // A dot that starts the name (".jpg") or lies in a folder name marks no extension.
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::size_t at = hasExtension ? dot : natural.size();
    std::string out = natural.substr(0, at);
    out += '_';
    out += std::to_string(number);
    out += natural.substr(at);
    return out;
}

namespace {

// The first number from `number` on whose path is not taken; at most size() of them can be, so
// the search ends.
std::size_t firstFreeNumber(const std::unordered_set<std::string>& taken, const std::string& natural,
                            std::size_t number)
{
    while (taken.contains(numberedPath(natural, number)))
        ++number;
    return number;
}

} // namespace

std::string OutputClaims::firstFree(const std::string& natural) const
{
    if (!m_taken.contains(natural)) return natural;
    const auto next = m_nextNumber.find(natural);
    const std::size_t from = next == m_nextNumber.end() ? 2 : next->second;
    return numberedPath(natural, firstFreeNumber(m_taken, natural, from));
}

std::string OutputClaims::claim(const std::string& natural)
{
    if (m_taken.insert(natural).second) return natural;
    // try_emplace sets 2 only on this name's first repeat; the reference updates the stored number
    // in place.
    std::size_t& next = m_nextNumber.try_emplace(natural, 2).first->second;
    next = firstFreeNumber(m_taken, natural, next);
    std::string path = numberedPath(natural, next);
    m_taken.insert(path);
    // A later claim of the same name starts past this number.
    ++next;
    return path;
}

OutputClaims claimsOfFirst(const settings::AdvancedSettings& s, const ConversionJob& job,
                           const std::vector<InputFile>& files, std::size_t count,
                           const NamingCounters& counters)
{
    OutputClaims claims;
    count = std::min(count, files.size());
    for (std::size_t i = 0; i < count; ++i) {
        // A file whose name depends on decoding gives no path and takes nothing here.
        if (const std::optional<std::string> natural = knownOutputPath(s, job, files[i], counters))
            (void)claims.claim(*natural);
    }
    return claims;
}

} // namespace engine
