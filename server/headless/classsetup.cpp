/*
 * Prepares two inputs that a class needs before it starts. Each function reads its file, checks it
 * and returns nullopt after writing the reason to err, so a caller can tell a failure from a
 * result that is merely empty. They share no state and can run in either order.
 */
#include "classsetup.h"

#include <fstream>
#include <sstream>

#include "cpuprofiles.h"
#include "numora/text.h"
#include "procedures.h"

namespace numora::server {

std::optional<std::map<std::string, int>> readRoster(const ServerOptions& options,
                                                     std::ostream& err) {
    // Having no roster is a normal case, so it gives an empty map and not nullopt.
    if (options.rosterFile.empty())
        return std::map<std::string, int>{};
    std::ifstream in(options.rosterFile, std::ios::binary);
    if (!in) {
        err << "numora_s: --roster " << options.rosterFile << ": cannot be read\n";
        return std::nullopt;
    }
    // One byte more than the limit is asked for: a longer file then arrives as kMaxRosterBytes + 1
    // bytes and stays distinguishable from one exactly at the limit, without being loaded whole.
    std::string contents(classrace::kMaxRosterBytes + 1, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    contents.resize(static_cast<std::size_t>(in.gcount()));
    std::string why;
    auto roster = classrace::parseRoster(contents, options.tables, &why);
    if (!roster)
        err << "numora_s: --roster " << options.rosterFile << ": " << why << '\n';
    return roster;
}

std::optional<std::vector<CpuChoice>> classCpus(const std::vector<std::string>& namesUtf8,
                                                const std::string& directory, std::ostream& err) {
    const auto texts = readCpuSettings(directory);
    if (!texts) {
        err << "numora_s: " << kCpuSettingFile
            << " cannot be read: no CPU players to fill the tables\n";
        return std::nullopt;
    }
    std::vector<CpuChoice> choices;
    auto usable = [](const CpuProfile& p) {
        return !p.name.empty() && p.averageTime >= 0 && p.averageTime <= 10000 &&
               p.timeSpread >= 0 && p.timeSpread <= 10000 && p.calcSpread >= 0 && p.calcSpread <= 1;
    };
    for (const std::string& nameUtf8 : namesUtf8) {
        const auto name = text::toCp932(nameUtf8);
        bool found = false;
        for (const CpuProfileText& text : *texts) {
            const CpuProfile profile = toProfile(text);
            // A profile with the right name but unusable values is passed over, so a later one of
            // the same name can still match. A name with no CP932 form matches nothing and ends in
            // the error below.
            if (name && profile.name == *name && usable(profile)) {
                choices.push_back(toCpuChoice(profile));
                found = true;
                break;
            }
        }
        if (!found) {
            err << "numora_s: no usable CPU profile named " << nameUtf8 << " in " << kCpuSettingFile
                << '\n';
            return std::nullopt;
        }
    }
    // Runs only when no names were given. Unusable profiles don't count towards the three, so the
    // result may hold fewer, even none.
    for (std::size_t i = 0; namesUtf8.empty() && i < texts->size() && choices.size() < 3; ++i) {
        const CpuProfile profile = toProfile((*texts)[i]);
        if (usable(profile))
            choices.push_back(toCpuChoice(profile));
    }
    return choices;
}

}  // namespace numora::server
