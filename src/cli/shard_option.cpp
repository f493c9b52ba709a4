/*
 * Turns the --shard and --shard-count texts into a ShardChoice: either an explicit "K/N", or, for
 * "auto", a place read through an EnvironmentLookup from a Slurm array task or from
 * JOB_COMPLETION_INDEX. Each failure comes back as a refusal that carries a catalogue key and the
 * text behind it, not as an exception. instanceTitle runs the same chooseShard over the raw
 * parameters, so the lock name and the run agree on the shard.
 */
#include "cli/shard_option.h"

#include <charconv>
#include <cstdlib>

#include "cli/options.h"
#include "platform/text.h"

namespace cli {
namespace {

using platform::trimSpaces;

// Each key is a refusal text looked up in the "Check" catalogue group, so renaming one needs the
// matching catalogue entry.
constexpr std::string_view kInvalidShard = "Invalid shard value";
constexpr std::string_view kInvalidShardCount = "Invalid shard-count value";
constexpr std::string_view kNoShardEnvironment = "No shard environment";
constexpr std::string_view kInvalidShardEnvironment = "Invalid shard environment";
constexpr std::string_view kMissingShardCount = "Missing shard-count value";

// A whole number in decimal digits only (no sign, no blanks inside); nullopt for anything else or
// a value past 2^31 - 1, which no scheduler hands out.
std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    // The digit loop runs before from_chars because from_chars accepts a leading '-'. "007" gives
    // 7, while "+3", "-1" and " 3" give nullopt.
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large even for int64 fails inside from_chars as out of range, so it is refused
    // like any value above the limit.
    if (error != std::errc() || end != text.data() + text.size() || value > 0x7fffffff) return std::nullopt;
    return value;
}

// A non-empty key is what makes refused() true; value fills the refusal text's %s1%.
ShardChoice refusal(std::string_view key, std::string value = {})
{
    ShardChoice choice;
    choice.key = key;
    choice.value = std::move(value);
    return choice;
}

// The key stays empty, so the choice is not refused.
ShardChoice chosen(std::int64_t index, std::int64_t count)
{
    ShardChoice choice;
    choice.shard = engine::Shard{index, count};
    return choice;
}

// Callers pass only values already known to be set.
std::string variable(const char* name, const char* value)
{
    return std::string(name) + "=" + value;
}

// A Slurm array task: its index counted from the array's first one in steps of the array's step.
ShardChoice fromSlurm(const EnvironmentLookup& environment, const char* idText)
{
    // All four are read before any check, so that a refusal can list everything that was found.
    const char* countText = environment("SLURM_ARRAY_TASK_COUNT");
    const char* minText = environment("SLURM_ARRAY_TASK_MIN");
    const char* stepText = environment("SLURM_ARRAY_TASK_STEP");
    const char* maxText = environment("SLURM_ARRAY_TASK_MAX");
    // This builds the refusal's detail text, such as "SLURM_ARRAY_TASK_ID=5
    // SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_MIN=1".
    std::string said = variable("SLURM_ARRAY_TASK_ID", idText);
    for (const auto& [name, text] :
         {std::pair{"SLURM_ARRAY_TASK_COUNT", countText}, std::pair{"SLURM_ARRAY_TASK_MIN", minText},
          std::pair{"SLURM_ARRAY_TASK_STEP", stepText}, std::pair{"SLURM_ARRAY_TASK_MAX", maxText}})
        if (text != nullptr) {
            said += ' ';
            said += variable(name, text);
        }
    // Name what is missing, with what was read: the variable that is there is not the fault.
    for (const auto& [name, text] :
         {std::pair{"SLURM_ARRAY_TASK_COUNT", countText}, std::pair{"SLURM_ARRAY_TASK_MIN", minText}})
        if (text == nullptr)
            return refusal(kInvalidShardEnvironment, std::string(name) + " is not set (" + said + ")");

    const auto id = wholeNumber(idText);
    const auto count = wholeNumber(countText);
    const auto first = wholeNumber(minText);
    // A missing or empty step means 1, as in a plain "0-3" array.
    const auto step =
        stepText != nullptr && *stepText != '\0' ? wholeNumber(stepText) : std::optional<std::int64_t>(1);
    // Requiring count >= 1 and step >= 1 keeps the modulo and division below from dividing by
    // zero.
    if (!id || !count || !first || !step || *count < 1 || *step < 1 || *id < *first)
        return refusal(kInvalidShardEnvironment, said);
    // An array of listed indices ("1,2,7") has no place that follows from the index: refused
    // rather than guessed, as is one whose last index does not fit its count and step.
    if ((*id - *first) % *step != 0) return refusal(kInvalidShardEnvironment, said);
    if (maxText != nullptr && *maxText != '\0') {
        const auto last = wholeNumber(maxText);
        if (!last || *last != *first + (*count - 1) * *step) return refusal(kInvalidShardEnvironment, said);
    }
    const std::int64_t index = (*id - *first) / *step + 1;
    // Without MAX, an id past the last task (say id 40 in the array above) gives index 5 > 4 and
    // is caught here.
    if (index > *count) return refusal(kInvalidShardEnvironment, said);
    return chosen(index, *count);
}

// An exported but empty variable counts as unset, so "auto" falls through to the next source.
bool isSet(const char* text)
{
    return text != nullptr && *text != '\0';
}

} // namespace

ShardChoice chooseShard(std::string_view value, std::string_view count, const EnvironmentLookup& environment)
{
    // Trimming lets " 2/4 " pass as "2/4".
    value = trimSpaces(value);
    count = trimSpaces(count);
    std::optional<std::int64_t> shardCount;
    if (!count.empty()) {
        shardCount = wholeNumber(count);
        if (!shardCount || *shardCount < 1) return refusal(kInvalidShardCount, std::string(count));
        // The count is checked before the value, so a valid count given alone is refused with "
        // without --shard" appended.
        if (value.empty()) return refusal(kInvalidShardCount, std::string(count) + " without --shard");
    }
    // With neither option given, the default ShardChoice means no shard and no refusal.
    if (value.empty()) return {};

    if (platform::asciiUpper(value) == "AUTO") {
        ShardChoice choice;
        // Slurm is read first, so when both sources are set the Slurm array wins.
        if (const char* id = environment("SLURM_ARRAY_TASK_ID"); isSet(id)) {
            choice = fromSlurm(environment, id);
        } else if (const char* index = environment("JOB_COMPLETION_INDEX"); isSet(index)) {
            // JOB_COMPLETION_INDEX carries only the index, so N must come from --shard-count.
            if (!shardCount)
                return refusal(kMissingShardCount,
                               "--shard-count is not set (" + variable("JOB_COMPLETION_INDEX", index) + ")");
            const auto at = wholeNumber(index);
            if (!at || *at >= *shardCount)
                return refusal(kInvalidShardEnvironment,
                               variable("JOB_COMPLETION_INDEX", index) +
                                   " with --shard-count=" + std::to_string(*shardCount));
            // The index counts from 0. Index 0 with count 3 becomes shard 1 of 3, and index 3 was
            // refused above.
            return chosen(*at + 1, *shardCount);
        } else {
            return refusal(kNoShardEnvironment);
        }
        // A --shard-count given beside a Slurm array must equal the array's count. It is compared
        // only when the Slurm read succeeded.
        if (!choice.refused() && shardCount && *shardCount != choice.shard->count)
            return refusal(kInvalidShardCount, std::string(count) + " in a Slurm array of " +
                                                   std::to_string(choice.shard->count));
        return choice;
    }

    // For "3/4" the index is 3 and the total 4. "3/" fails on the empty total, and "1/2/3" fails
    // because "2/3" is not all digits.
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return refusal(kInvalidShard, std::string(value));
    const auto index = wholeNumber(value.substr(0, slash));
    const auto total = wholeNumber(value.substr(slash + 1));
    if (!index || !total || *index < 1 || *index > *total) return refusal(kInvalidShard, std::string(value));
    // An explicit count must repeat N; "2/4" with --shard-count=3 is refused.
    if (shardCount && *shardCount != *total)
        return refusal(kInvalidShardCount, std::string(count) + " with --shard=" + std::string(value));
    return chosen(*index, *total);
}

ShardChoice chooseShard(std::string_view value, std::string_view count)
{
    return chooseShard(value, count, [](const char* name) -> const char* { return std::getenv(name); });
}

// The loop overwrites on each match, so the last --shard and --shard-count win.
std::string instanceTitle(const std::vector<std::string>& parameters, std::string title)
{
    std::string value;
    std::string count;
    for (const std::string& parameter : parameters) {
        const std::string name = optionName(parameter);
        if (name == "--SHARD") value = optionValue(parameter);
        if (name == "--SHARD-COUNT") count = optionValue(parameter);
    }
    const ShardChoice choice = chooseShard(value, count);
    // When there is no shard or the options were refused, the title stays as given.
    if (!choice.shard) return title;
    // Inside a Slurm job the job is part of the name: the same shard of two jobs (two arrays of
    // one user on one node) are different copies.
    if (const char* job = std::getenv("SLURM_JOB_ID"); isSet(job) && wholeNumber(job)) {
        title += "-slurm-";
        title += job;
    }
    // For title "app", shard 2 of 4 and SLURM_JOB_ID=77, the name is "app-slurm-77-shard-2-of-4".
    return title + "-shard-" + std::to_string(choice.shard->index) + "-of-" +
           std::to_string(choice.shard->count);
}

} // namespace cli
