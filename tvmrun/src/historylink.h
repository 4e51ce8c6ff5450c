// SPDX-License-Identifier: GPL-3.0-or-later
// tvmrun's way to a lab's history server, as the station's: every run is
// stored in this computer's file first, marked "to send", and sent on at
// the end of the run; a server that does not answer (at the start, or
// stopped during the run) loses no run: it waits in the file for the next
// run, tvmhistory send or the user timer.  Protocol numbers come from the
// server's counter, and cut off from it from the file's, with the
// station's name.
#ifndef TVMRUN_HISTORYLINK_H
#define TVMRUN_HISTORYLINK_H

#include <history/history.h>

#include <cstdint>
#include <string>

namespace tvmrun {

class HistoryLink {
public:
    HistoryLink() = default;
    HistoryLink(const HistoryLink &) = delete;
    HistoryLink &operator=(const HistoryLink &) = delete;
    ~HistoryLink() { hist_Close(server_); }

    // Connects to the server conninfo for the file local (opened for
    // writing; its outbox is switched on here).  false: the server refused
    // the history (not ours, altered, newer, no right to write): err says
    // why and the run must not start.  A server that does not answer is no
    // refusal: note says so and the runs wait in the file.
    bool Open(const std::string &conninfo, TvmHistory *local, std::string &err, std::string &note);
    // The protocol's number (format as the laboratory's settings give it).
    bool TakeNumber(const std::string &format, int64_t when, std::string &number, std::string &err);
    // Sends the runs waiting in the file; *waiting those still waiting,
    // why the reason when some are.
    bool Send(int64_t *waiting, std::string &why);
    // The server for messages, without a password.
    std::string Label() const;

private:
    bool Connect(std::string &why);
    void Drop(const std::string &why);

    std::string conninfo_;
    TvmHistory *local_ = nullptr;
    TvmHistory *server_ = nullptr;
    std::string away_;  // why the server is not connected ("" when it is)
};

}  // namespace tvmrun

#endif
