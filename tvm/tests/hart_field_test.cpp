// SPDX-License-Identifier: GPL-3.0-or-later
// HART as a bench in the field has it, end to end in virtual time against
// the in-process simulator: transmitters that answer as late as HART lets
// them and with up to 20 preambles, a bench mixing HART and plain loops,
// every way a check can end, HART 5 devices, and the pressure units.
#include <tvm/hart.h>
#include <tvm/hart_tables.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "support/verify_link.h"
#include "tvmplat/cp1251.hpp"

namespace {

// Fixture the tests in this group share: it starts the simulator with a scenario, runs tasks in
// virtual time and asks the simulator what each device really did. carried() and fixed() read the
// simulator's side, so they hold even where a reply never reached the library.
struct Field : VerifyLink {
    tvmsim_Sim *sim = nullptr;

    void start(const std::string &scenario) {
        sim = sim_on(7, scenario);
        connect_and_measure();
        run(2);  // the channel states of a whole CMU read
    }
    // The state in which a task has fully ended: the library is back in measurement. RetCode alone
    // is not enough, because RET_CYCLE is seen first with the finished task still shown in
    // Dev.Task, and task() reads its error in that moment.
    static bool in_cycle() { return Dev.Task == TASK_MEAS && Dev.RetCode == RET_CYCLE; }
    // Runs a task of its own to its end; the error the workstation sees then
    // (RetCode 1 with the task still shown).
    int32_t task(int32_t code, double max_s, void *arg = nullptr) {
        // -1 stands for "no end seen yet"; the check for a negative value keeps the first error
        // and ignores later calls of the hook.
        int32_t end_error = -1;
        on_change_hook = [&] {
            if (Dev.RetCode == RET_CYCLE && Dev.Task == code && end_error < 0) end_error = Dev.ErrorCode;
        };
        SetTask(code, arg);
        bool ended = run_until(in_cycle, max_s);
        // The hook holds end_error by reference, so it has to go before this function returns.
        on_change_hook = nullptr;
        // EXPECT, not ASSERT: GoogleTest's fatal assertions need a function returning void, and
        // this one returns the error.
        EXPECT_TRUE(ended) << "task " << code;
        return end_error;
    }
    void search() {
        SetTask(TASK_HART_SEARCH, nullptr);
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // with its next line.
        ASSERT_TRUE(run_until(in_cycle, 400));
    }
    int carried(int c, int cmd) const { return tvmsim_HartCarried(sim, c, cmd); }
    double fixed(int c) const { return tvmsim_HartFixedCurrent(sim, c); }
};

// The error of an output stage at one point, in percent of the 16 mA span. With gain 1.001 and
// offset 0.016, the 4 mA point gives 4.020 mA, which is 0.020 / 16 * 100 = 0.125 %.
float stage_err(float point, double gain, double offset) { return float((gain * point + offset - point) / 16 * 100); }

// ---- reply windows: as slow and as long as HART allows --------------------------

struct Timing {
    int turnaround_ms, preambles;
};

std::string timed_bench(const Timing &t) {
    // The same two timing keys end both channel sections, so both devices are equally slow in a
    // run.
    std::string keys = "turnaround_ms = " + std::to_string(t.turnaround_ms) +
                       "\npreambles = " + std::to_string(t.preambles) + "\n";
    // channel 1 trims with 45/46, channel 2 (HART 5) only with 122/123;
    // both outputs and the first sensor are off
    return R"(
[calibrator]
current_noise = 0
noise = 0
jitter = 0
[channel1]
type = hart
lrv = 0
urv = 400
dac_offset = 0.016
dac_gain = 1.001
sensor_offset = -1.2
)" + keys + R"(
[channel2]
type = hart
revision = 5
device_type = 0x997F
device_id = 0x00D431
trim_45_46 = no
lrv = 0
urv = 400
dac_offset = -0.02
dac_gain = 0.998
)" + keys;
}

struct Windows : Field, ::testing::WithParamInterface<Timing> {};

// Runs every HART task one after another on a single bench. The order matters: carried() counts
// from the start of the simulator, so each expected count includes what the tasks before it sent,
// and the later checks rely on the outputs already trimmed.
TEST_P(Windows, EveryTaskGivesTheSameValuesAndTrimsOnce) {
    start(timed_bench(GetParam()));

    // search and read
    search();
    for (int c : {0, 1}) {
        EXPECT_EQ(Dev.Hart[c].IsOn, 1u) << c;
        EXPECT_EQ(Dev.Hart[c].PollAdr, 0) << c;
        EXPECT_EQ(Dev.Hart[c].URV, 400.0f) << c;
        EXPECT_EQ(Dev.Sens[c].P_hi_kPa, 400.0f) << c;
    }
    EXPECT_EQ(Dev.Hart[0].MinPreamblesRsp, GetParam().preambles);
    EXPECT_EQ(Dev.Hart[1].HartRev, 5);

    // write
    Dev.HartCh_Cur = 0;
    // A reference into Dev, not a copy: the damping compared after the write is what the library
    // holds by then. The write fields are filled from the present values, so damping is the only
    // one set on its own.
    const DeviceInfo &h = Dev.Hart[0];
    Dev.Wr_PollAdr = h.PollAdr;
    Dev.Wr_LRV = h.LRV;
    Dev.Wr_URV = h.URV;
    Dev.Wr_Units = h.RangeUnitCode;
    Dev.Wr_Damping = 2.0f;
    Dev.Wr_TransferFn = h.TransferFn;
    SetTask(TASK_HART_WRITE, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 40));
    EXPECT_TRUE(reached(RET_HART_WRITTEN));
    EXPECT_EQ(h.Damping, 2.0f);
    EXPECT_EQ(carried(0, 34), 1);

    // current check
    EXPECT_LE(task(TASK_HART_CHECK_I, 60), 1);
    // Index k of I_err runs over these points: 0 is 4 mA, 1 is 12 mA, 2 is 20 mA.
    const float mA[3] = {4, 12, 20};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(Dev.HartCh[0].I_err[k], stage_err(mA[k], 1.001, 0.016), 0.005) << k;
        // At 20 mA this channel gives 19.96 - 0.02 = 19.94 mA, an error of -0.375 %; the tolerance
        // of 0.005 is small enough to tell the two channels and the three points apart.
        EXPECT_NEAR(Dev.HartCh[1].I_err[k], stage_err(mA[k], 0.998, -0.02), 0.005) << k;
    }
    // 0 means the output follows the pressure again; any other value is the current it is held at.
    // A task that ended with an output still fixed would leave the loop blind to pressure.
    EXPECT_EQ(fixed(0), 0.0);
    EXPECT_EQ(fixed(1), 0.0);

    // current trim: each device corrected once, by the commands it has
    EXPECT_LE(task(TASK_HART_TUNE_I, 120), 1);
    for (int c : {0, 1})
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Dev.HartCh[c].I_err[k], 0.0f, 0.01) << c << " " << k;
    EXPECT_EQ(carried(0, 45), 1);
    EXPECT_EQ(carried(0, 46), 1);
    // The two channels must take different ways. Channel 1 accepts 45 and 46, so its coefficients
    // are never written; channel 2 refuses them (trim_45_46 = no), a refused command is not
    // counted as carried out, and the correction goes through 123 instead.
    EXPECT_EQ(carried(0, 123), 0);
    EXPECT_EQ(carried(1, 45), 0);
    EXPECT_EQ(carried(1, 123), 1);
    EXPECT_EQ(fixed(0), 0.0);
    EXPECT_EQ(fixed(1), 0.0);

    // sensor trim
    for (int c : {0, 1}) Dev.TrimOn[c] = 1;
    Dev.Trim_Pmin = 20;
    Dev.Trim_Pmax = 400;
    Dev.Trim_Corridor = 0.05f;
    Dev.Trim_Time = 10;
    EXPECT_LE(task(TASK_HART_TRIM, 300), 1);
    // Two per device, as many as the trim pressures set above, 20 and 400.
    EXPECT_EQ(carried(0, 82), 2);
    EXPECT_EQ(carried(1, 82), 2);

    // a HART verification with both trims first
    milestones.clear();
    points({0, 50, 100}, 10);
    // Asks for the trims before the points are measured; the counts after the verification show
    // that the current trim did run a second time.
    Dev.PovH_Tune = 1;
    SetTask(TASK_CHECK_HART, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1800));
    EXPECT_LE(milestone(RET_CHECK_HART)->ErrorCode, 1);
    for (int i = 0; i < 3; ++i)
        for (int c : {0, 1}) {
            EXPECT_EQ(Dev.Result[i].IsValid, 1) << i;
            EXPECT_NEAR(Dev.Result[i].Ch[c].Err_pct, 0.0, 0.03) << "point " << i << " channel " << c;
        }
    // Totals since the start: one from the separate trim task and one from this verification. 123
    // stays at 0 on channel 1, so the second trim took the same way as the first.
    EXPECT_EQ(carried(0, 45), 2);
    EXPECT_EQ(carried(0, 123), 0);
    EXPECT_EQ(carried(1, 123), 2);
    EXPECT_EQ(fixed(0), 0.0);
    EXPECT_EQ(fixed(1), 0.0);
}

// Six runs: turnarounds of 0, 150 and 256 ms, each with 5 and with 20 preambles, so the slowest
// start of a reply is also met together with the longest one.
INSTANTIATE_TEST_SUITE_P(TurnaroundAndPreambles, Windows,
                         ::testing::Values(Timing{0, 5}, Timing{150, 5}, Timing{256, 5}, Timing{0, 20}, Timing{150, 20},
                                           Timing{256, 20}),
                         [](const ::testing::TestParamInfo<Timing> &i) {
                             // Test names may hold only letters, digits and underscores, which
                             // gives names such as 256ms_20preambles.
                             return std::to_string(i.param.turnaround_ms) + "ms_" + std::to_string(i.param.preambles) +
                                    "preambles";
                         });

// ---- the mixed bench --------------------------------------------------------------

TEST_F(Field, MixedBenchChecksAndTrimsTheHartChannelsOnly) {
    start(std::string());  // the default bench: HART on 1 and 2, plain on 3, a switch on 4
    search();
    ASSERT_EQ(Dev.Hart[0].IsOn, 1u);
    ASSERT_EQ(Dev.Hart[1].IsOn, 1u);
    ASSERT_EQ(Dev.Hart[2].IsOn, 0u);

    // The check comes first and the trim after it, both with the same limits, so the trim must not
    // make good outputs worse.
    for (int32_t code : {TASK_HART_CHECK_I, TASK_HART_TUNE_I}) {
        SCOPED_TRACE(code);
        EXPECT_LE(task(code, 200), 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(Dev.HartCh[0].I_err[k], 0.0f, 0.05) << k;
            EXPECT_NEAR(Dev.HartCh[1].I_err[k], 0.0f, 0.05) << k;
            // A value below this limit stands for "not measured"; the plain loop must keep it
            // instead of showing an error figure.
            EXPECT_LT(Dev.HartCh[2].I_err[k], TVM_NOVALUE_LIMIT) << "no device on the plain loop";
        }
        EXPECT_EQ(fixed(0), 0.0);
        EXPECT_EQ(fixed(1), 0.0);
    }
}

// ---- nothing left in fixed current --------------------------------------------------

const char kPair[] = R"(
[calibrator]
[channel1]
type = hart
lrv = 0
urv = 400
[channel2]
type = hart
device_id = 0x000202
lrv = 0
urv = 400
)";

// One way a running check can be cut short. settle_s is the longest virtual time allowed for both
// outputs to be released and the cycle to return; 0 means the outputs are looked at without
// waiting.
struct Ending {
    const char *what;
    std::function<void(Field &)> end;
    double settle_s;
};

const Ending kEndings[] = {
    {"the operator's stop", [](Field &) { SetTask(TASK_HART_EXIT_I, nullptr); }, 30},
    {"another task: back to the cycle", [](Field &) { SetTask(TASK_MEAS, nullptr); }, 30},
    {"another task: a search", [](Field &) { SetTask(TASK_HART_SEARCH, nullptr); }, 60},
    {"a current trim started over it", [](Field &) { SetTask(TASK_HART_TUNE_I, nullptr); }, 120},
    {"the CMU read fails", [](Field &f) { tvmsim_DropReplies(f.sim, 40, 3, 1); }, 60},
    {"the calibrator lost for a while", [](Field &f) { tvmsim_Unplug(f.sim, 3000); }, 120},
    {"the library unloads",
     [](Field &) {
         // There is no cycle to wait for after the unload, so this row advances the clock itself
         // and has a settle time of 0.
         ExitDll();
         plat_Advance(100);
     },
     0},
};

struct Endings : Field, ::testing::WithParamInterface<size_t> {};

TEST_P(Endings, LeaveNoOutputFixed) {
    const Ending &e = kEndings[GetParam()];
    SCOPED_TRACE(e.what);
    start(kPair);
    search();
    SetTask(TASK_HART_CHECK_I, nullptr);
    // Cuts in only when both outputs are held at 12 mA, the middle point. Any earlier, one of them
    // might not be fixed yet and the test would prove nothing about its release.
    ASSERT_TRUE(run_until([&] { return fixed(0) == 12.0 && fixed(1) == 12.0; }, 60));
    e.end(*this);
    // The result is not used: if the time runs out, the two checks below fail and show which
    // output is still held and at what current.
    if (e.settle_s > 0) run_until([&] { return in_cycle() && fixed(0) == 0 && fixed(1) == 0; }, e.settle_s);
    EXPECT_EQ(fixed(0), 0.0);
    EXPECT_EQ(fixed(1), 0.0);
}

// The parameter is an index into kEndings, so a row added to the table is tested without a change
// here.
INSTANTIATE_TEST_SUITE_P(OfACheck, Endings, ::testing::Range(size_t(0), std::size(kEndings)));

TEST_F(Field, ACheckThatFailsNamesTheChannelAndReleases) {
    start(kPair);
    search();
    // the replies to command 40 are lost from the 20 mA point on
    SetTask(TASK_HART_CHECK_I, nullptr);
    // At the measuring step the command that set 12 mA is already done with, so the replies
    // dropped from here on belong to the next point.
    ASSERT_TRUE(
        run_until([&] { return fixed(0) == 12.0 && fixed(1) == 12.0 && CurStep == tvm_Hart_Check_I_4_MeasI; }, 60));
    tvmsim_DropReplies(sim, 1000, TVMSIM_HART, 40);
    int32_t end_error = -1;
    std::string end_text;
    on_change_hook = [&] {
        if (Dev.RetCode == RET_CYCLE && Dev.Task == TASK_HART_CHECK_I && end_error < 0) {
            end_error = Dev.ErrorCode;
            // The text may be null, and a std::string must not be built from a null pointer.
            end_text = Dev.ErrorText ? Dev.ErrorText : "";
        }
    };
    ASSERT_TRUE(run_until(in_cycle, 60));
    EXPECT_EQ(end_error, 4);
    EXPECT_EQ(end_text, "Канал 1: Сбой установки фиксированного входа!"_cp1251);
    // its request was carried out although its reply was lost: released as well
    EXPECT_EQ(fixed(0), 0.0);
    // HART releases an output with command 40 as well, at 0 mA, so the replies to the release are
    // dropped too; the simulator's state shows that the requests arrived.
    EXPECT_EQ(fixed(1), 0.0);
}

// ---- bad answers to the trim ----------------------------------------------------------

const char kOffOutput[] = R"(
[calibrator]
current_noise = 0
[channel1]
type = hart
lrv = 0
urv = 400
dac_offset = 0.016
dac_gain = 1.001
[channel2]
type = hart
device_id = 0x000202
lrv = 0
urv = 400
dac_offset = -0.02
)";

TEST_F(Field, ALateZeroTrimIsNotCorrectedAgain) {
    start(kOffOutput);
    search();
    // the zero trim's reply comes behind its window, in the next one
    tvmsim_DelayReplies(sim, 1, TVMSIM_HART, 45, 700);
    EXPECT_LE(task(TASK_HART_TUNE_I, 120), 1);
    // The device carried the trim out although its reply came late. Channel 1 gives 4.020 mA at
    // the 4 mA point; correcting by -0.020 twice would leave it at 3.980, which is -0.125 % and
    // far outside the 0.01 checked below.
    EXPECT_EQ(carried(0, 45), 1);
    EXPECT_EQ(carried(0, 46), 1);
    EXPECT_EQ(carried(0, 123), 0) << "no second correction";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Dev.HartCh[0].I_err[k], 0.0f, 0.01) << k;
}

TEST_F(Field, ARefusedZeroTrimIsNotRedoneWithCoefficients) {
    std::string scenario = kOffOutput;
    // 18 is the length of the text replaced, so the two change together. The output then stands at
    // 4.004 + 1.5 = 5.504 mA at the 4 mA point.
    scenario.replace(scenario.find("dac_offset = 0.016"), 18, "dac_offset = 1.5");  // beyond what 45 takes
    start(scenario);
    search();
    std::string end_text;
    on_change_hook = [&] {
        if (Dev.RetCode == RET_CYCLE && Dev.Task == TASK_HART_TUNE_I && end_text.empty() && Dev.ErrorText)
            end_text = Dev.ErrorText;
    };
    SetTask(TASK_HART_TUNE_I, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 120));
    // The request was sent and refused; carried() counts only what the device did, so it stays at
    // 0.
    EXPECT_EQ(carried(0, 45), 0);
    EXPECT_EQ(carried(0, 122), 0) << "only 'not implemented' or no answer leads to 122/123";
    EXPECT_EQ(carried(0, 123), 0);
    EXPECT_EQ(end_text, "Канал 1: Ошибка HART-команды 45   Код ошибки: 3"_cp1251) << "the device's own answer";
    EXPECT_EQ(carried(1, 45), 1);
    EXPECT_EQ(fixed(0), 0.0);
}

TEST_F(Field, ATrimNeverAnsweredFailsForItsChannelOnly) {
    start(kOffOutput);
    search();
    // Each drop is for one reply. Channel 1 uses them up: its 45 goes unanswered, the trim falls
    // back to reading coefficients with 122, and that fails as well. Channel 2's 45 is then
    // answered normally.
    tvmsim_DropReplies(sim, 1, TVMSIM_HART, 45);
    tvmsim_DropReplies(sim, 1, TVMSIM_HART, 122);
    std::string end_text;
    int32_t end_error = -1;
    on_change_hook = [&] {
        if (Dev.RetCode == RET_CYCLE && Dev.Task == TASK_HART_TUNE_I && end_error < 0) {
            end_error = Dev.ErrorCode;
            end_text = Dev.ErrorText ? Dev.ErrorText : "";
        }
    };
    SetTask(TASK_HART_TUNE_I, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 120));
    EXPECT_EQ(end_error, 3);
    EXPECT_EQ(end_text, "Канал 1: Сбой подстройки тока"_cp1251);
    EXPECT_EQ(carried(0, 123), 0) << "no coefficients without their reading";
    EXPECT_EQ(carried(1, 45), 1) << "channel 2 trimmed all the same";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Dev.HartCh[1].I_err[k], 0.0f, 0.01) << k;
    EXPECT_EQ(fixed(0), 0.0);
    EXPECT_EQ(fixed(1), 0.0);
}

// ---- which reply is the reply ------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kId = 0x123456;
constexpr uint16_t kType = 0xE0CB;

// A slave reply as it comes on the line: 5 preambles, delimiter, the
// request's address, command, count, status, data, checksum.
Bytes reply(uint8_t cmd, uint8_t rc, const Bytes &data, uint32_t id = kId, uint8_t delim = 0x86) {
    // The checksum covers everything from the delimiter to the last data byte, so the preambles go
    // in front only after it is computed. The count includes the two status bytes: a reply to 40
    // with four data bytes has count 6 and is 20 bytes long with its preambles.
    Bytes f = {delim};
    uint8_t adr[5];
    MakeLongAdr(adr, id, kType);
    f.insert(f.end(), adr, adr + 5);
    f.push_back(cmd);
    f.push_back(uint8_t(data.size() + 2));
    f.push_back(rc);
    f.push_back(0);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(calc_crcHART(f.data(), int(f.size())));
    f.insert(f.begin(), 5, 0xFF);
    return f;
}

Bytes current(float mA) {
    Bytes b(4);
    float2hex(mA, b.data());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One block of bytes on the line and what the receiver must make of it. ok is the result of
// HART_Rx, answered that of HartAnswered, and late the command of a reply that came too late, or
// -1 if there was none.
struct RxCase {
    const char *what;
    Bytes block;
    int ok, answered, late;
    float i_out;  // after the read; 0: the handler did not run
};

// Plays the slave by hand, without the simulator: what the library sends to the virtual port is
// thrown away, and the test puts the reply bytes on the line itself. The port has to be attached
// before the library opens it.
struct Replies : VirtualLink {
    static constexpr int kCom = 6;
    static void ignore(void *, uint8_t, const plat_Line *) {}
    void SetUp() override {
        VirtualLink::SetUp();
        plat_VirtualDevice vd{};
        vd.received = ignore;
        ASSERT_EQ(plat_VirtualPortAttach(kCom, &vd), 0);
        open_calibrator_port(kCom);
    }
    void TearDown() override {
        plat_VirtualPortDetach(kCom);
        VirtualLink::TearDown();
    }
};

TEST_F(Replies, OnlyTheAddressedDevicesReplyToTheRequestCounts) {
    Bytes broken = reply(40, 11, {});
    // Flips one bit of the last byte, the checksum, and leaves the rest of the frame intact.
    broken.back() ^= 1;
    // ok and answered differ on purpose: a refusal, even with a broken checksum, is not a success
    // but shows that the device heard the request. A reply from another device, an echo or a late
    // reply to another command shows no such thing.
    const RxCase cases[] = {
        {"the reply", reply(40, 0, current(12)), 1, 1, -1, 12},
        {"the reply twice", cat({reply(40, 0, current(12)), reply(40, 0, current(12))}), 1, 1, -1, 12},
        {"a late reply to 45 in front", cat({reply(45, 0, current(4)), reply(40, 0, current(12))}), 1, 1, 45, 12},
        {"only a late reply to 45", reply(45, 0, current(4)), 0, 0, 45, 0},
        {"another device", reply(40, 0, current(12), 0x654321), 0, 0, -1, 0},
        {"the request heard back", reply(40, 0, current(12), kId, 0x82), 0, 0, -1, 0},
        {"a refusal", reply(40, 11, {}), 0, 1, -1, 0},
        {"a refusal with a broken checksum", broken, 0, 1, -1, 0},
        {"noise", Bytes{0x12, 0xFF, 0xFF, 0x86, 0x01}, 0, 0, -1, 0},
        {"nothing", Bytes{}, 0, 0, -1, 0},
    };
    for (const RxCase &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from a fresh state, so an I_out of 0 means that this block's reply was
        // not taken and nothing is carried over from the case before.
        InitDevHart(&Dev);
        CurHart = &Dev.Hart[0];
        CurHart->ExpDevType = kType;
        MakeLongAdr(CurHart->LongAdr, kId, kType);
        CurHart->RespCode = 32;  // left from an earlier reply
        // Sent before the block is put on the line, because a reply is judged against the last
        // request: its command and its address.
        TxCmd_f(40, 12.0f);
        if (!k.block.empty()) plat_VirtualPortSend(kCom, k.block.data(), uint32_t(k.block.size()));
        // The longest block is two frames of 20 bytes; at HART's 11 bits a character that is 40 *
        // 11 / 1200, about 0.37 s, so one second is enough.
        plat_Advance(1000);  // the line carries them at 1200 baud
        EXPECT_EQ(HART_Rx(), k.ok);
        EXPECT_EQ(HartAnswered(), k.answered);
        EXPECT_EQ(HartLateCmd, k.late);
        EXPECT_EQ(CurHart->I_out, k.i_out);
        if (!k.answered) {
            EXPECT_EQ(CurHart->RespCode, 0) << "no code of an earlier reply shown again";
        }
    }
}

// ---- a plain check after a trim ---------------------------------------------------------

TEST_F(Field, ACheckOfItsOwnMeasuresAllThreePoints) {
    start(kPair);
    search();
    HartTwoPoint = 1;  // as a HART verification with trims leaves it
    std::vector<int> steps;
    // Stores a step only when it differs from the last one, so several calls within a step give
    // one entry and a point left out shows as a missing number.
    on_change_hook = [&] {
        if (Dev.Task == TASK_HART_CHECK_I && (steps.empty() || steps.back() != Dev.HartStep))
            steps.push_back(Dev.HartStep);
    };
    SetTask(TASK_HART_CHECK_I, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 60));
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2}));
    EXPECT_GT(Dev.HartCh[0].I_meas[1], TVM_NOVALUE_LIMIT);
}

// ---- a multidrop device in a HART verification ---------------------------------------------

TEST_F(Field, AMultidropDeviceIsLeftOutOfTheCurrentTrimOnly) {
    std::string scenario = kOffOutput;
    // Lands in the section of channel 2 only because that section is the last in kOffOutput and
    // ends with a line break.
    scenario += "poll_address = 3\n";  // channel 2
    start(scenario);
    std::vector<std::string> errors, statuses;
    on_change_hook = [&] {
        // Code 2 does not end the verification: the notice is shown and the run goes on to its
        // result, so texts are gathered throughout.
        if (Dev.ErrorCode == 2 && Dev.ErrorText) errors.emplace_back(Dev.ErrorText);
        if (Dev.StrStatus) statuses.emplace_back(Dev.StrStatus);
    };
    points({0, 100}, 10);
    Dev.PovH_Tune = 1;
    Dev.Trim_Corridor = 0.05f;
    Dev.Trim_Time = 10;
    SetTask(TASK_CHECK_HART, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1800));
    // Compared byte for byte in code page 1251, so this text has to follow the library's exactly.
    const std::string notice =
        "Канал 2: Ошибка прибора: Прибор находится в многоточечном режиме. Токовый выход зафикисрован на "
        "значении 4 мА."_cp1251;
    EXPECT_NE(std::find(errors.begin(), errors.end(), notice), errors.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), notice), statuses.end());
    EXPECT_EQ(carried(1, 40), 0);
    EXPECT_EQ(carried(0, 45), 1) << "channel 1 trimmed";
    EXPECT_EQ(carried(1, 82), 2) << "the sensor trim needs no fixed current";
    // Result[1] is the second point asked for, 100.
    EXPECT_NEAR(Dev.Result[1].Ch[0].Err_pct, 0.0, 0.03);
}

// ---- HART 5 --------------------------------------------------------------------------------

TEST_F(Field, Hart5DeviceIsFoundReadAndGetsANewAddress) {
    start(R"(
[calibrator]
[channel1]
type = hart
revision = 5
device_type = 0x997F
device_id = 0x00D431
lrv = 0
urv = 400
)");
    std::vector<int32_t> errors;
    on_change_hook = [&] {
        // The list is never cleared, so the check after the write covers the search and the write
        // together.
        if (Dev.ErrorCode > 1) errors.push_back(Dev.ErrorCode);
    };
    search();
    const DeviceInfo &h = Dev.Hart[0];
    ASSERT_EQ(h.IsOn, 1u);
    EXPECT_EQ(h.HartRev, 5);
    EXPECT_EQ(h.PollAdr, 0);
    EXPECT_EQ(h.LoopCurrentMode, 1);
    EXPECT_EQ(h.URV, 400.0f);
    EXPECT_TRUE(errors.empty()) << "nothing asked that a HART 5 device refuses";

    Dev.HartCh_Cur = 0;
    // Only the address changes; the other fields are written back as read.
    Dev.Wr_PollAdr = 3;
    Dev.Wr_LRV = h.LRV;
    Dev.Wr_URV = h.URV;
    Dev.Wr_Units = h.RangeUnitCode;
    Dev.Wr_Damping = h.Damping;
    Dev.Wr_TransferFn = h.TransferFn;
    SetTask(TASK_HART_WRITE, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 40));
    EXPECT_TRUE(reached(RET_HART_WRITTEN));
    // The simulator's own address first, then the library's copy of it: the write must reach the
    // device and also be noted in Dev.
    EXPECT_EQ(tvmsim_HartPollAddress(sim, 0), 3);
    EXPECT_EQ(h.PollAdr, 3) << "the one-byte reply to command 6 is taken";
    EXPECT_EQ(h.URV, 400.0f) << "re-read";
    EXPECT_TRUE(errors.empty());

    search();
    EXPECT_EQ(Dev.Hart[0].IsOn, 1u);
    EXPECT_EQ(Dev.Hart[0].PollAdr, 3) << "found at its new address";
    // The mode was 1 at address 0 and is 0 at address 3, where the output no longer carries the
    // measurement.
    EXPECT_EQ(Dev.Hart[0].LoopCurrentMode, 0);
}

// ---- pressure units ----------------------------------------------------------------------

TEST(HartUnits, EveryPressureFactorAgreesWithTheSimulatorsPhysics) {
    int pressure_units = 0;
    // Goes through every value a one-byte unit code can have, so units the library lacks and units
    // it wrongly converts both show up.
    for (int code = 0; code <= 255; ++code) {
        double sim = tvmsim_HartUnit_kPa(code);
        float lib = HART_to_kPa_factor(code);
        if (sim > 0) {
            ++pressure_units;
            EXPECT_NEAR(lib / sim, 1.0, 5e-5) << "code " << code;
            EXPECT_STRNE(t02_GetUnitStringFromCode(code), "") << "code " << code;
        } else {
            // A factor of 1 leaves a value of another kind unchanged when it is multiplied.
            EXPECT_EQ(lib, 1.0f) << "code " << code << " is not a pressure unit";
        }
    }
    // Without this the loop would also pass if the simulator knew no pressure unit at all.
    EXPECT_GT(pressure_units, 0);
}

TEST(HartUnits, FactorsMatchPhysicalConstants) {
    struct Known {
        int code;
        double kPa;
    };
    // Fixed figures, independent of both tables: if library and simulator shared the same wrong
    // factor, the test above would still pass and this one would not.
    const Known known[] = {{6, 6.894757}, {5, 0.1333224}, {1, 0.2486418}, {7, 100}, {10, 98.0665}, {4, 0.00978903}};
    for (const Known &k : known) {
        EXPECT_NEAR(HART_to_kPa_factor(k.code) / k.kPa, 1.0, 5e-6) << "code " << k.code;
        EXPECT_NEAR(tvmsim_HartUnit_kPa(k.code) / k.kPa, 1.0, 5e-6) << "simulator, code " << k.code;
    }
}

TEST_F(Field, ADeviceRangedInMillimetresOfWaterMeasuresRight) {
    start(R"(
[calibrator]
current_noise = 0
noise = 0
jitter = 0
[channel1]
type = hart
units = 4
lrv = 0
urv = 40000
)");
    search();
    ASSERT_EQ(Dev.Hart[0].RangeUnitCode, 4);
    // The range end is 40000 * 0.00978903 = 391.56 kPa, so 200 kPa is about 51 % of it. A factor
    // wrong by 0.18 % therefore moves the reading by about 0.09 % of the span, well over the 0.02
    // allowed.
    Dev.P_target = 200;
    Dev.Mode = 1;
    run(40);
    EXPECT_NEAR(Dev.Ch[0].Err_pct, 0.0, 0.02) << "a 0.18 % scale error shows as 0.09 % here";
}

}  // namespace

// ---- silent probes ---------------------------------------------------------------------

// A probe nobody answers is given up once the longest turnaround HART allows
// has passed without a carrier; a device as slow as HART lets it be, at a
// polling address behind silent ones, is still found and read.
TEST_F(Field, SilentProbesCostTheTurnaroundOnlyAndASlowDeviceBehindThemIsFound) {
    start(R"(
[calibrator]
[channel1]
type = plain
[channel2]
type = hart
poll_address = 4
turnaround_ms = 256
preambles = 20
lrv = 0
urv = 400
[channel3]
type = plain
[channel4]
type = plain
)");
    // Virtual time, so the duration measured does not depend on how fast the machine runs the
    // test.
    const uint64_t t0 = plat_NowUs();
    search();
    const double search_s = double(plat_NowUs() - t0) / 1e6;
    ASSERT_EQ(Dev.Hart[1].IsOn, 1u);
    EXPECT_EQ(Dev.Hart[1].PollAdr, 4);
    EXPECT_EQ(Dev.Hart[1].URV, 400.0f);
    // Counted from 0, so 1 is channel 2.
    EXPECT_EQ(Dev.HartFirstCh, 1);
    for (int c : {0, 2, 3}) EXPECT_EQ(Dev.Hart[c].IsOn, 0u) << c;
    // three silent channels of 64 probes and four silent probes before the
    // device: every one of them at most 0.45 s; the device's own reads
    // (seven commands, the message last) and the channel selections take a
    // few seconds more
    const int silent = 3 * 64 + 4;
    // With 196 silent probes the search has to take more than 78.4 s and less than 97.2 s. The
    // lower bound catches probes given up too early, which would miss slow devices; the upper one
    // catches probes that wait out a whole reply window.
    EXPECT_LT(search_s, silent * 0.45 + 9.0) << search_s;
    EXPECT_GT(search_s, silent * 0.40) << "every probe waits out HART's turnaround";
}

// A device slower than the reply window (300 ms against HART's 256): its
// answer comes after the probe's window, is never taken for the next
// probe's, and the search says once for its channel that something
// answered late; a device in time on another channel is found as always.
TEST_F(Field, AnAnswerAfterTheWindowIsToldOncePerChannel) {
    start(R"(
[calibrator]
[channel1]
type = hart
[channel2]
type = hart
turnaround_ms = 300
[channel3]
type = plain
[channel4]
type = plain
)");
    std::vector<std::string> said;
    on_change_hook = [&] {
        const std::string s = Dev.StrStatus ? Dev.StrStatus : "";
        // The hook can run many times while one status stands, so a text equal to the last one
        // stored is not stored again. A notice for another channel would add a second entry and
        // fail the size check.
        if (s.find("ответ получен после окна ожидания"_cp1251) != std::string::npos &&
            (said.empty() || said.back() != s))
            said.push_back(s);
    };
    search();
    on_change_hook = nullptr;
    EXPECT_EQ(Dev.Hart[0].IsOn, 1u);
    EXPECT_EQ(Dev.Hart[1].IsOn, 0u) << "an answer after the window is not a device found";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Канал 2: ответ получен после окна ожидания"_cp1251);
}
