/*
 * Parses operating system answers that callers have already fetched and keeps no state between
 * calls. On the Linux side, /proc/net/route text gives an interface and .link texts pass through
 * parseLinkFile, matches and decideLinkFiles, which stops at the first file that matches or cannot
 * be judged. On the Windows side, chooseWindowsAdapter picks an adapter and factsFromWindows turns
 * it, with the registry and power answers, into Facts. MAC addresses are compared in the one
 * spelling that macFromBytes writes. Throughout, an empty optional or string means "not known" or
 * "none", which callers must keep apart from a definite false.
 */
#include "sopora/wake/parsers.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace sopora::wake {

namespace {

// The result is a view into the caller's storage, so that text must outlive it. The casts are
// needed because std::isspace is undefined for negative char values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value 0 to 15, or -1 for any other character; callers test for the -1 before doing
// arithmetic with it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string normaliseMac(std::string_view text) {
    text = trim(text);
    unsigned char bytes[6];
    std::size_t at = 0;
    // `at` walks the text while `i` counts bytes: two digits, then a separator before every byte
    // but the first, so a full address ends with `at` at 17. Each separator is checked by itself,
    // so ':' and '-' may be mixed.
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at >= text.size() || (text[at] != ':' && text[at] != '-')) {
                return {};
            }
            ++at;
        }
        if (at + 2 > text.size() || hexDigit(text[at]) < 0 || hexDigit(text[at + 1]) < 0) {
            return {};
        }
        // "3c" gives 3 * 16 + 12 = 60; both digits were checked above, so neither is -1.
        bytes[i] = static_cast<unsigned char>(hexDigit(text[at]) * 16 + hexDigit(text[at + 1]));
        at += 2;
    }
    // Characters left over after the sixth byte make the whole text invalid instead of being cut
    // off.
    return at == text.size() ? macFromBytes(bytes, 6) : std::string();
}

std::string macFromBytes(const unsigned char* bytes, std::size_t length) {
    if (length != 6) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string mac;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) {
            mac += ':';
        }
        // The high four bits come first: 60 (0x3C) gives index 3, then 12, so "3C".
        mac += kDigits[bytes[i] >> 4];
        mac += kDigits[bytes[i] & 0xF];
    }
    return mac;
}

// ---- Linux ---------------------------------------------------------------------------------------------------

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute,
                                                 const std::function<bool(const std::string&)>& isUp) {
    constexpr unsigned kRouteUp = 0x1;  // RTF_UP
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    std::istringstream in{std::string(procNetRoute)};
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, numbers in hexadecimal but
        // RefCnt, Use and Metric.
        const auto fields = words(line);
        // Destination and mask must both be zero for a default route; a zero destination with
        // another mask covers only part of the address space. The size check keeps the indexes up
        // to 7 valid.
        if (fields.size() < 8 || fields[1] != "00000000" || fields[7] != "00000000") {
            continue;
        }
        const unsigned long flags = std::strtoul(fields[3].c_str(), nullptr, 16);
        const unsigned long metric = std::strtoul(fields[6].c_str(), nullptr, 10);
        // On equal metrics the earlier line stays. Testing `best` first lets the first usable
        // route in even if its metric is the largest possible value. isUp comes last, so it is
        // asked only about a route that would otherwise win.
        if ((flags & kRouteUp) == 0 || (best && metric >= bestMetric) || !isUp(fields[0])) {
            continue;
        }
        best = fields[0];
        bestMetric = metric;
    }
    return best;
}

std::optional<std::string> chosenMemSleep(std::string_view text) {
    for (const std::string& word : words(text)) {
        // The size test rejects a bare "[]", so a returned mode is never empty.
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            return word.substr(1, word.size() - 2);
        }
    }
    return std::nullopt;
}

// Matches the whole text, not a part of it: each call consumes one pattern element and recurses on
// the rest, and both must run out together.
bool globMatches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    const char p = pattern.front();
    if (p == '*') {
        // Tries every length the star could swallow, from nothing to the whole text. "e*0" against
        // "eth0" tries the rest "0" on "th0", "h0" and then "0", which matches. `<=` lets a star
        // match empty text.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (globMatches(pattern.substr(1), text.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    if (text.empty()) {
        return false;
    }
    if (p == '?') {
        return globMatches(pattern.substr(1), text.substr(1));
    }
    if (p == '[') {
        std::size_t at = 1;
        const bool negate = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
        if (negate) {
            ++at;
        }
        bool matched = false;
        bool first = true;
        // A ']' directly after the opening or the negation is a member, not the end, so "[]a]"
        // matches ']' or 'a'.
        while (at < pattern.size() && (pattern[at] != ']' || first)) {
            first = false;
            char low = pattern[at];
            char high = low;
            // A '-' forms a range only with a character after it that is not the closing bracket:
            // "[a-z]" spans a to z, while "[a-]" holds 'a' and '-'.
            if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
                high = pattern[at + 2];
                at += 2;
            }
            matched = matched || (text.front() >= low && text.front() <= high);
            ++at;
        }
        if (at >= pattern.size()) {
            // No closing bracket: a literal '['.
            return text.front() == '[' && globMatches(pattern.substr(1), text.substr(1));
        }
        // `at` stands on the closing bracket here. For "[!0-9]" and 'x', matched is false and
        // negate true, so they differ and the character is accepted.
        return matched != negate && globMatches(pattern.substr(at + 1), text.substr(1));
    }
    // A backslash makes the next pattern character literal, so "\\*" matches only a star. A lone
    // backslash at the end falls through and stands for itself.
    if (p == '\\' && pattern.size() > 1) {
        return text.front() == pattern[1] && globMatches(pattern.substr(2), text.substr(1));
    }
    return text.front() == p && globMatches(pattern.substr(1), text.substr(1));
}

namespace {

// A [Match] key's list: a leading '!' inverts it; an empty assignment empties it.
struct MatchList {
    bool inverted = false;
    std::vector<std::string> patterns;
};

// What matches and decideLinkFiles need from one file; other sections and other [Link] keys are
// dropped.
struct ParsedLinkFile {
    std::map<std::string, MatchList> match;
    std::optional<std::vector<std::string>> wakeOnLan;  // the words after the last reset; nullopt when never set
};

ParsedLinkFile parseLinkFile(std::string_view text) {
    ParsedLinkFile file;
    std::string section;
    std::istringstream in{std::string(text)};
    std::string raw;
    std::string line;
    while (std::getline(in, raw)) {
        // A trailing backslash continues the line.
        if (!raw.empty() && raw.back() == '\\') {
            // The space keeps words on both sides of the break apart. `line` is deliberately not
            // cleared on this path; every other path through the loop must clear it, or the next
            // line would be glued on.
            line += raw.substr(0, raw.size() - 1) + " ";
            continue;
        }
        line += raw;
        const std::string_view current = trim(line);
        if (current.empty() || current.front() == '#' || current.front() == ';') {
            line.clear();
            continue;
        }
        if (current.front() == '[' && current.back() == ']') {
            section = std::string(current.substr(1, current.size() - 2));
            line.clear();
            continue;
        }
        // Only the first '=' separates, so a value may contain more of them.
        const auto equals = current.find('=');
        if (equals == std::string_view::npos) {
            line.clear();
            continue;
        }
        const std::string key(trim(current.substr(0, equals)));
        std::string_view value = trim(current.substr(equals + 1));
        if (section == "Match") {
            MatchList& list = file.match[key];
            if (value.empty()) {
                // The reset drops the inversion along with the patterns. The key stays in the map
                // with an empty list, which matches() skips as if it were absent.
                list = {};
            } else {
                if (value.front() == '!') {
                    list.inverted = true;
                    value.remove_prefix(1);
                }
                for (std::string& word : words(value)) {
                    list.patterns.push_back(std::move(word));
                }
            }
        } else if (section == "Link" && key == "WakeOnLan") {
            auto& modes = file.wakeOnLan;
            if (!modes) {
                // Records that the key was seen even if no word follows; a list left empty is
                // still treated as unset by decideLinkFiles.
                modes.emplace();
            }
            if (value.empty()) {
                modes->clear();
            }
            for (const std::string& word : words(value)) {
                if (word == "off") {
                    // "off" and other modes never stand together, the later word wins: "magic off"
                    // leaves only "off", "off magic" leaves only "magic".
                    modes->assign({"off"});
                } else {
                    std::erase(*modes, std::string("off"));
                    modes->push_back(word);
                }
            }
        }
        line.clear();
    }
    return file;
}

enum class Match { yes, no, cannotTell };

// All keys must agree, so one definite miss answers no at once, even after a key that could not be
// checked. That is why an uncheckable key only sets a flag and the loop goes on.
Match matches(const ParsedLinkFile& file, const LinkDevice& device) {
    bool any = false;
    bool cannotTell = false;
    for (const auto& [key, list] : file.match) {
        if (list.patterns.empty()) {
            continue;
        }
        any = true;
        bool hit = false;
        if (key == "MACAddress" || key == "PermanentMACAddress") {
            // Both sides are in normalised spelling, so "3c-52-82-5a-1f-07" in a file matches the
            // device's "3C:52:82:5A:1F:07".
            hit = std::any_of(list.patterns.begin(), list.patterns.end(),
                              [&](const std::string& mac) { return normaliseMac(mac) == device.mac; });
        } else if (key == "OriginalName" || key == "Type" || key == "Driver") {
            const std::string& value =
                key == "OriginalName" ? device.originalName : (key == "Type" ? device.type : device.driver);
            const auto anything = [](const std::string& pattern) { return pattern == "*"; };
            // What this reader could not learn matches only a pattern that matches anything.
            if (value.empty() && !std::all_of(list.patterns.begin(), list.patterns.end(), anything)) {
                cannotTell = true;
                continue;
            }
            hit = std::any_of(list.patterns.begin(), list.patterns.end(),
                              [&](const std::string& pattern) { return globMatches(pattern, value); });
        } else {
            // Path=, Property=, Host=, ...: another key may still rule the file out.
            cannotTell = true;
            continue;
        }
        // A miss on a plain list or a hit on an inverted one rules the file out: with "!eth*" and
        // "eth0", hit and inverted are both true, so the answer is no.
        if (hit == list.inverted) {
            return Match::no;
        }
    }
    if (cannotTell) {
        return Match::cannotTell;
    }
    // systemd ignores a .link file that matches on nothing.
    return any ? Match::yes : Match::no;
}

}  // namespace

std::optional<LinkDecision> decideLinkFiles(const std::vector<std::vector<LinkFile>>& directories,
                                            const LinkDevice& device) {
    std::map<std::string, const LinkFile*> byName;  // sorted by name; the earliest directory's file kept
    for (const auto& directory : directories) {
        for (const LinkFile& file : directory) {
            if (file.name.size() > 5 && file.name.ends_with(".link")) {
                // emplace leaves an existing entry alone, which is how an earlier directory hides
                // a later file of the same name. The pointers refer into `directories` and are
                // used only during this call.
                byName.emplace(file.name, &file);
            }
        }
    }
    for (const auto& [name, file] : byName) {
        const ParsedLinkFile parsed = parseLinkFile(file->text);
        const Match match = matches(parsed, device);
        if (match == Match::cannotTell) {
            // This file might be the winner, so trying later ones could report a setting that
            // never applies.
            return std::nullopt;
        }
        if (match == Match::no) {
            continue;
        }
        LinkDecision decision{name, std::nullopt};
        if (parsed.wakeOnLan && !parsed.wakeOnLan->empty()) {
            const auto& modes = *parsed.wakeOnLan;
            // Any list without "magic" gives false, be it "off" or some other mode; an unset or
            // emptied list leaves nullopt.
            decision.magicAtStart = std::find(modes.begin(), modes.end(), "magic") != modes.end();
        }
        return decision;
    }
    // No match is a known result, with an empty file name, unlike the nullopt for a file that
    // could not be judged.
    return LinkDecision{};
}

// ---- Windows -------------------------------------------------------------------------------------------------

std::optional<WindowsAdapter> chooseWindowsAdapter(const std::vector<WindowsAdapter>& adapters, const AdapterHint& hint,
                                                   std::optional<std::uint32_t> defaultRouteIfIndex) {
    const auto find = [&](auto&& fits) -> std::optional<WindowsAdapter> {
        const auto found = std::find_if(adapters.begin(), adapters.end(), fits);
        return found == adapters.end() ? std::nullopt : std::optional(*found);
    };
    if (const std::string mac = normaliseMac(hint.mac); !mac.empty()) {
        if (auto adapter = find([&](const WindowsAdapter& a) { return a.mac == mac; })) {
            return adapter;
        }
    }
    if (!hint.ipv4.empty()) {
        if (auto adapter = find([&](const WindowsAdapter& a) { return a.ipv4 == hint.ipv4; })) {
            return adapter;
        }
    }
    // The default route counts only when the hint is wholly empty. A hint that fits no adapter
    // gives nullopt, so the caller never gets facts about a different adapter than the one asked
    // for.
    if (hint.mac.empty() && hint.ipv4.empty() && defaultRouteIfIndex) {
        return find([&](const WindowsAdapter& a) { return a.ifIndex == *defaultRouteIfIndex; });
    }
    return std::nullopt;
}

Facts factsFromWindows(const WindowsAnswers& answers) {
    constexpr std::uint32_t kEthernet = 6;   // IF_TYPE_ETHERNET_CSMACD
    constexpr std::uint32_t kWireless = 71;  // IF_TYPE_IEEE80211
    Facts facts;
    facts.system = System::windows;
    if (answers.adapter) {
        const WindowsAdapter& adapter = *answers.adapter;
        facts.adapterFound = true;
        facts.interfaceName = adapter.friendlyName;
        facts.deviceDescription = adapter.description;
        facts.mac = adapter.mac;
        facts.ipv4 = adapter.ipv4;
        facts.broadcast = broadcastAddress(adapter.ipv4, adapter.prefixLength);
        facts.medium = adapter.ifType == kEthernet   ? Medium::wired
                       : adapter.ifType == kWireless ? Medium::wireless
                                                     : Medium::unknown;
        // The standard keyword is there exactly when the driver offers wake on magic packet.
        if (answers.driverKeyFound) {
            facts.magicSupported = answers.wakeOnMagicPacket.has_value();
            facts.magicEnabled = answers.wakeOnMagicPacket == "1";
            if (answers.wakeOnPattern) {
                facts.magicOnly = *answers.wakeOnPattern == "0";
            }
        }
        // With a list, a device that is not in it is a definite false; with no list or no
        // description to look for, the fact stays unread.
        if (answers.wakeArmedDevices && !adapter.description.empty()) {
            const std::string wanted = lower(adapter.description);
            facts.deviceWakeEnabled =
                std::any_of(answers.wakeArmedDevices->begin(), answers.wakeArmedDevices->end(),
                            [&](const std::string& device) { return lower(std::string(trim(device))) == wanted; });
        }
    }
    // Independent of the adapter, so these facts are filled even when none was found. It must run
    // before the fast startup step, which reads facts.hibernation.
    if (answers.powerCapabilities) {
        const auto& caps = *answers.powerCapabilities;
        facts.hibernation = caps.systemS4 && caps.hiberFilePresent;
        facts.modernStandby = caps.aoAc && !caps.systemS3;
    }
    // A shutdown is hybrid only when fast startup is asked for and hibernation is there to make it.
    if (answers.hiberbootEnabled == 0u || facts.hibernation == false) {
        facts.fastStartup = false;
    } else if (answers.hiberbootEnabled && facts.hibernation) {
        facts.fastStartup = true;
    }
    return facts;
}

}  // namespace sopora::wake
