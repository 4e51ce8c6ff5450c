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
#include "tvmplat/c_export.hpp"

namespace {

constexpr int kConvertTimeoutMs = 120000;

// Copies the made PDF to its place through a temporary file in the same
// folder: a PDF there before stays whole until the new one replaces it.
bool place_beside(const std::filesystem::path &made, const std::filesystem::path &pdf) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path tmp = pdf.parent_path() / ("." + pdf.filename().string() + ".tmp" + std::to_string(getpid()));
    fs::remove(tmp, ec);
    if (!fs::copy_file(made, tmp, ec)) return false;
    fs::rename(tmp, pdf, ec);
    if (!ec) return true;
    fs::remove(tmp, ec);
    return false;
}

}  // namespace

extern "C" {

int32_t ReportPdfAvailable(void) {
    return tvmplat::guard_export("ReportPdfAvailable", int32_t(0),
                                 [] { return int32_t(xlr::find_program("soffice").empty() ? 0 : 1); });
}

int32_t ConvertReportToPdf(const char *path_utf8) {
    return tvmplat::guard_export("ConvertReportToPdf", int32_t(-2), [&]() -> int32_t {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!path_utf8 || !fs::is_regular_file(path_utf8, ec)) return -3;
        if (!ReportPdfAvailable()) return -1;
        const fs::path src = fs::absolute(path_utf8, ec);
        const fs::path pdf = fs::path(src).replace_extension(".pdf");
        // A private folder: a profile of its own (a LibreOffice the operator has
        // open must not take the request over, and two conversions must not
        // share a profile lock), and a copy of the workbook under a plain name,
        // since soffice takes '%' in a path for a URL escape and then converts
        // nothing.  The PDF is moved beside the workbook afterwards.
        char private_dir[] = "/tmp/tvm-soffice-XXXXXX";
        if (!mkdtemp(private_dir)) return -2;
        const fs::path work = fs::path(private_dir) / "work";
        const fs::path copy = work / ("report" + src.extension().string());
        int rc = -1;
        if (fs::create_directory(work, ec) && fs::copy_file(src, copy, ec))
            rc = xlr::run_and_wait(
                "soffice",
                {std::string("-env:UserInstallation=file://") + private_dir + "/profile", "--headless", "--norestore",
                 "--convert-to", "pdf", "--outdir", work.string(), copy.string()},
                kConvertTimeoutMs);
        const fs::path made = fs::path(copy).replace_extension(".pdf");
        const bool ok = rc == 0 && fs::is_regular_file(made, ec) && fs::file_size(made, ec) > 0 &&
                        place_beside(made, pdf);
        fs::remove_all(private_dir, ec);
        if (!ok) {
            xlr::trace("xlreport: PDF conversion failed (%d): %s", rc, xlr::to_1251(src.string()).c_str());
            return -2;
        }
        return 0;
    });
}
}
