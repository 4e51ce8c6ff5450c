// SPDX-License-Identifier: GPL-3.0-or-later
// PDF copies of saved protocols through LibreOffice, for labs that file or
// mail their certificates.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <xlreport/report.h>

#include "common.h"
#include "spawn.h"

namespace {

constexpr int kConvertTimeoutMs = 120000;

}  // namespace

extern "C" {

int32_t ReportPdfAvailable(void) { return xlr::find_program("soffice").empty() ? 0 : 1; }

int32_t ConvertReportToPdf(const char *path_utf8) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!path_utf8 || !fs::is_regular_file(path_utf8, ec)) return -3;
    if (!ReportPdfAvailable()) return -1;
    const fs::path src = fs::absolute(path_utf8, ec);
    const fs::path pdf = fs::path(src).replace_extension(".pdf");
    // A private profile: a LibreOffice the operator has open must not take
    // the request over, and two conversions must not share a profile lock.
    char profile[] = "/tmp/tvm-soffice-XXXXXX";
    if (!mkdtemp(profile)) return -2;
    fs::remove(pdf, ec);
    const int rc = xlr::run_and_wait("soffice",
        {std::string("-env:UserInstallation=file://") + profile, "--headless", "--norestore",
         "--convert-to", "pdf", "--outdir", src.parent_path().string(), src.string()},
        kConvertTimeoutMs);
    fs::remove_all(profile, ec);
    const bool made = fs::is_regular_file(pdf, ec) && fs::file_size(pdf, ec) > 0;
    if (rc != 0 || !made) {
        xlr::trace("xlreport: PDF conversion failed (%d): %s", rc, xlr::to_1251(src.string()).c_str());
        return -2;
    }
    return 0;
}

}
