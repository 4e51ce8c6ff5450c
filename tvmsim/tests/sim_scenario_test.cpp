// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario files: a malformed one is refused with the line and the key.
#include <gtest/gtest.h>
#include <tvmsim/tvmsim.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Gives the error text of a refused scenario, or an empty string for an accepted one. An accepted
// scenario therefore fails its case below, since no expected text is a prefix of an empty string.
// On refusal the destroy call receives null, and afterwards the pointer is only tested, not
// followed.
std::string Refusal(const std::string &text) {
    char err[300] = "";
    tvmsim_Sim *sim = tvmsim_CreateFromText(text.c_str(), err, sizeof err);
    tvmsim_Destroy(sim);
    return sim ? "" : err;
}

TEST(SimScenario, MalformedScenariosNameLineAndKey) {
    const struct {
        const char *text, *error;
    } cases[] = {
        {"[calibrator]\np_max = lots\n", "<text>:2: [calibrator] key 'p_max': 'lots' is not a number"},
        {"; comment\n\n[channel2]\ntype = hart\npoll_address = 64\n",
         "<text>:5: [channel2] key 'poll_address': '64' out of range, must be 0 .. 63"},
        {"[channel1]\ntype = valve\n", "<text>:2: [channel1] key 'type': 'valve' is not one of none|plain|hart|switch"},
        {"[channel1]\ncolour = red\n", "<text>:2: [channel1] unknown key 'colour'"},
        {"[channel5]\n", "<text>:1: unknown section [channel5]"},
        {"p_min = 0\n", "<text>:1: key 'p_min' outside a section"},
        {"[simulator]\nseed\n", "<text>:2: expected 'key = value' in [simulator]"},
        {"[simulator\n", "<text>:1: section header without ']'"},
        {"[channel3]\ntype = plain\nlrv = 5\nurv = 5\n", "<text>:4: [channel3] key 'urv': equals lrv"},
        {"[calibrator]\np_min = 10\n\np_max = 5\n", "<text>:4: [calibrator] key 'p_max': must be above p_min"},
        {"[channel4]\ntype = switch\n", "<text>:2: [channel4] key 'type': a switch needs contact1 or contact2"},
        {"[channel4]\ndirection1 = up\n", "<text>:2: [channel4] key 'direction1': 'up' is not one of rising|falling"},
        {"[channel1]\nrevision = 6\n", "<text>:2: [channel1] key 'revision': '6' is not 5 or 7"},
        {"[channel1]\ntag = ABCDEFGHI\n", "<text>:2: [channel1] key 'tag': text longer than 8 characters"},
        {"[calibrator]\nserial = 12;3\n", "<text>:2: [calibrator] key 'serial': text may not contain ';'"},
        {"[calibrator]\nversion = 2.5\n", "<text>:2: [calibrator] key 'version': '2.5' is not a version a.b.c"},
        {"[calibrator]\nnoise = nan\n", "<text>:2: [calibrator] key 'noise': 'nan' is not a number"},
        {"[simulator]\nseed = 1\nSeed = 2\n", "<text>:3: [simulator] key 'seed' given twice (first on line 2)"},
        {"[simulator]\n[simulator]\n", "<text>:2: [simulator] given twice (first on line 1)"},
        {"[fault]\naction = unplug\nseconds = x\n", "<text>:3: [fault] key 'seconds': 'x' is not a number"},
        {"[fault]\naction = flip\nchannel = 4\n", "<text>:1: [fault]: flip needs channel and contact"},
        {"[fault]\naction = drop\n[fault]\naction = wait\n", "<text>:4: [fault] key 'action': 'wait' is not one of"},
    };
    for (const auto &c : cases) {
        std::string err = Refusal(c.text);
        // Compares only the beginning of the message, so an expected text may stop early: the last
        // case leaves out the list of permitted actions.
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << "scenario:\n" << c.text << "gave: " << err;
    }
}

TEST(SimScenario, FilesAndTheDefault) {
    char dir[] = "/tmp/tvmsim_scenario_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/bench.ini";
    std::ofstream(path) << "# two transmitters\r\n[channel1]\r\ntype = plain\r\nurv = 2500\r\n"
                           "[channel2]\r\nType = HART\r\nUNITS = 237\r\nmessage = \"CAL BENCH\"\r\n"
                           "[calibrator]\r\ntype_press = 3\r\n";
    char err[300] = "";
    EXPECT_EQ(tvmsim_Create(path.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), path + ":10: [calibrator] key 'type_press': '3' out of range, must be 0 .. 2");
    // Opening the stream again truncates the file, so nothing of the refused scenario remains.
    std::ofstream(path) << "[channel1]\ntype = plain\nurv = 2500\n";
    tvmsim_Sim *sim = tvmsim_Create(path.c_str(), err, sizeof err);
    ASSERT_NE(sim, nullptr) << err;
    tvmsim_Status st;
    tvmsim_GetStatus(sim, &st);
    EXPECT_EQ(st.state[0], 0);
    EXPECT_EQ(st.state[1], 1);  // channels the file leaves out are empty
    tvmsim_Destroy(sim);

    EXPECT_EQ(tvmsim_Create((std::string(dir) + "/missing.ini").c_str(), err, sizeof err), nullptr);
    // Searches for a part of the message, since the path before it contains the random directory
    // name.
    EXPECT_NE(std::string(err).find("missing.ini: cannot open"), std::string::npos);
    unlink(path.c_str());
    rmdir(dir);

    // The built-in scenario goes through the same parser as a user's text, so a mistake in it
    // shows up here with its line and key.
    sim = tvmsim_CreateFromText(tvmsim_DefaultScenarioText(), err, sizeof err);
    ASSERT_NE(sim, nullptr) << err;
    tvmsim_GetStatus(sim, &st);
    // The OR is 0 only if each of the first three channels has state 0.
    EXPECT_EQ(st.state[0] | st.state[1] | st.state[2], 0);
    EXPECT_EQ(st.state[3], 1);
    tvmsim_Destroy(sim);
}

}  // namespace

// ---- the documented keys -------------------------------------------------------

#include <regex>
#include <sstream>
#include <tvmtest/build_paths.h>

namespace {

// Reads a whole file unchanged. A file that cannot be opened gives an empty string instead of an
// error; the caller notices, because the table header is then not found in the README, or no key
// is found in the manual page.
std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every key and value of the README's table of scenario sections is in the
// manual page too (it listed none of them).
TEST(ScenarioKeys, TheManualPageListsEveryKeyTheReadmeGives) {
    const std::string readme = text_of(tvmtest::built::source("README.md"));
    const std::string man = text_of(tvmtest::built::source("man/tvmsim.1.scd"));
    const size_t from = readme.find("| Section | Keys (default) |");
    ASSERT_NE(from, std::string::npos);
    // The table ends at the first blank line after its header. Without one, find returns npos and
    // substr simply takes the rest of the text.
    const std::string table = readme.substr(from, readme.find("\n\n", from) - from);
    // Takes only words that stand alone between backquotes and consist of lower-case letters,
    // digits and underscores; anything with brackets, spaces or capitals is passed over. The
    // iterator below refers to both this regex and the table, so both must be named objects that
    // outlive the loop.
    const std::regex word("`([a-z_0-9]+)`");
    int keys = 0;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), word); it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[1];
        ++keys;
        // A name counts as listed in bold, as *key*, or as one of several alternatives. In
        // none|plain|hart|switch the first is found by the bar after it and the last by the bar
        // before it.
        EXPECT_TRUE(man.find("*" + key + "*") != std::string::npos || man.find(key + "|") != std::string::npos ||
                    man.find("|" + key) != std::string::npos)
            << key;
    }
    // Guards against a test that checks nothing: if the table's layout changed and the pattern
    // matched few words or none, the loop alone would still pass.
    EXPECT_GT(keys, 60);
}

}  // namespace
