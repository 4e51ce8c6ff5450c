// SPDX-License-Identifier: GPL-3.0-or-later
// Packs a workbook template from its readable XML sources.
//
//   xlsxpack <manifest> <source folder> <output.xlsx>
//
// Each manifest line is "<entry name> <source file>" (source relative to
// the source folder); blank lines and lines starting with '#' are skipped.
// Every source must be well-formed XML.  Entries get a fixed time stamp so
// that the same sources give the same package.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>
#include <zip.h>

namespace {

struct Entry {
    std::string name, source, data;
};

bool read_manifest(const char *path, const std::string &dir, std::vector<Entry> &out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Entry e;
        if (!(words >> e.name) || e.name[0] == '#') continue;
        if (!(words >> e.source)) {
            std::fprintf(stderr, "xlsxpack: %s: no source for %s\n", path, e.name.c_str());
            return false;
        }
        e.source = dir + "/" + e.source;
        std::ifstream src(e.source, std::ios::binary);
        std::ostringstream data;
        data << src.rdbuf();
        e.data = data.str();
        pugi::xml_document doc;
        pugi::xml_parse_result ok = doc.load_buffer(e.data.data(), e.data.size());
        if (!src || !ok) {
            std::fprintf(stderr, "xlsxpack: %s: %s\n", e.source.c_str(), src ? ok.description() : "cannot read");
            return false;
        }
        out.push_back(std::move(e));
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: xlsxpack <manifest> <source folder> <output.xlsx>\n");
        return 2;
    }
    std::vector<Entry> entries;
    if (!read_manifest(argv[1], argv[2], entries)) return 1;
    const std::string tmp = std::string(argv[3]) + ".tmp";
    std::remove(tmp.c_str());
    int err = 0;
    zip_t *z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        std::fprintf(stderr, "xlsxpack: cannot create %s\n", tmp.c_str());
        return 1;
    }
    const time_t stamp = 1577836800;  // 2020-01-01
    for (const Entry &e : entries) {
        zip_source_t *src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        zip_int64_t index = src ? zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || zip_file_set_mtime(z, zip_uint64_t(index), stamp, 0) != 0) {
            std::fprintf(stderr, "xlsxpack: %s: %s\n", e.name.c_str(), zip_strerror(z));
            if (src && index < 0) zip_source_free(src);
            zip_discard(z);
            return 1;
        }
    }
    if (zip_close(z) != 0 || std::rename(tmp.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "xlsxpack: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
