#include "export/text_export.hpp"

#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <cstdio>

namespace corvanta {

namespace {

constexpr int kMaxAttempts = 100;

bool ends_with_csv(std::string_view name) {
    if (name.size() < 4)
        return false;
    std::string ending(name.substr(name.size() - 4));
    std::transform(ending.begin(), ending.end(), ending.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return ending == ".csv";
}

// Windows opens a device rather than a file for these names, in any letter case, whatever
// follows the first full stop (or colon) and with trailing spaces before it dropped
// ("nul.csv", "Con .csv", "com1.x.csv"): the bytes would go to the device and the export would
// be reported saved. Leading spaces are dropped too, to be safe. COM and LPT take 0-9 and the
// superscripts one to three, as in Windows' own list of reserved names. The rule holds on every
// system, so a name gets the same answer everywhere.
bool names_a_device(std::string_view file_name) {
    std::string_view part = file_name.substr(0, file_name.find_first_of(".:"));
    while (!part.empty() && part.front() == ' ')
        part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ')
        part.remove_suffix(1);
    std::string upper(part);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == device)
            return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT"))
        return false;
    // The superscripts one, two and three in UTF-8, as the page sends them.
    const std::string_view number = std::string_view(upper).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xc2\xb9" ||
           number == "\xc2\xb2" || number == "\xc2\xb3";
}

} // namespace

std::string ExportResult::to_json() const {
    OrderedJson object;
    object["outcome"] = "saved";
    object["path"] = path;
    object["location"] = "downloads";
    return write_json(object);
}

bool is_valid_export_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxExportNameChars || name.front() == '.' ||
        !ends_with_csv(name))
        return false;
    if (name.find("..") != std::string_view::npos || names_a_device(name))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == ' ' || c == '.' || c == '_' || c == '-';
    });
}

Result<void, ExportError> check_export(std::string_view file_name, std::string_view mime_type,
                                       std::string_view contents) {
    if (!is_valid_export_name(file_name))
        return failure(ExportError::invalid_name());
    if (mime_type != "text/csv")
        return failure(ExportError::unsupported_type(std::string(mime_type)));
    if (contents.empty())
        return failure(ExportError::empty());
    if (contents.size() > kMaxExportBytes)
        return failure(ExportError::too_large(contents.size()));
    return {};
}

std::string numbered_name(std::string_view file_name, int attempt) {
    if (attempt <= 1)
        return std::string(file_name);
    auto dot = file_name.rfind('.');
    std::string stem(file_name.substr(0, dot));
    std::string ending(dot == std::string_view::npos ? std::string_view()
                                                     : file_name.substr(dot + 1));
    return stem + " (" + std::to_string(attempt) + ")." + ending;
}

Result<ExportResult, ExportError> save_export(const std::filesystem::path& folder,
                                              std::string_view file_name,
                                              std::string_view contents) {
    if (auto created = create_folders(folder); !created)
        return failure(ExportError::io(created.error().message()));

    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string name = numbered_name(file_name, attempt);
        // A checked name is no device, nor is any numbered form of it; every name that is
        // created is held to that all the same, whatever the caller checked.
        if (names_a_device(name))
            return failure(ExportError::invalid_name());
        const std::filesystem::path target = folder / path_from_utf8(name);
        // The name is taken atomically, so two saves of one name at once end in two files,
        // and an existing file is never opened, let alone truncated.
        auto created = create_new_file(target, contents);
        if (!created)
            return failure(ExportError::io(created.error().message()));
        if (*created == CreateOutcome::Exists)
            continue;
        return ExportResult{utf8_text(target)};
    }
    return failure(ExportError::io(std::string(file_name) +
                                   " already exists more than 100 times in " + utf8_text(folder)));
}

} // namespace corvanta
