// The worker's end by a signal from outside, mid-request, in a stand-in that holds the request:
// a termination request is nobody's verdict on the PDF, unlike a crash or a limit; and the worker
// runs in a session of its own, out of reach of the terminal's and the application's group signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "HeldWorker.h"
#include "TestFolder.h"
#include "pdfclient/PdfWorkerClient.h"

namespace pavlune {
namespace {

namespace fs = std::filesystem;

// The kind of the failure the held request ends with once the stand-in gets `signal`.
PdfWorkerError::Kind heldRequestEndsBy(int signal, pid_t* group = nullptr, pid_t* session = nullptr) {
    TestFolder folder;
    testing_support::HeldWorker held(folder.path() / "worker");
    PdfWorkerClient client(held.options());
    const fs::path pdf = folder.path() / "any.pdf";
    std::ofstream(pdf) << "%PDF-1.4";
    auto request = std::async(std::launch::async, [&] { client.countPages(pdf); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held.holding() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const pid_t pid = held.holding();
    EXPECT_GT(pid, 0) << "the stand-in never took the request";
    if (pid <= 0) return PdfWorkerError::Kind::unavailable;
    if (group) *group = ::getpgid(pid);
    if (session) *session = ::getsid(pid);
    ::kill(pid, signal);
    try {
        request.get();
    } catch (const PdfWorkerError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the held request was answered";
    return PdfWorkerError::Kind::unavailable;
}

TEST(PdfWorkerClientSignalTest, ATerminationRequestFromOutsideIsNotACrash) {
    using Kind = PdfWorkerError::Kind;
    const struct {
        const char* name;
        int signal;
        Kind kind;
    } cases[] = {
        {"SIGTERM (a logout)", SIGTERM, Kind::terminated},
        {"SIGINT", SIGINT, Kind::terminated},
        {"SIGHUP", SIGHUP, Kind::terminated},
        {"SIGKILL (the kernel's or a limit's)", SIGKILL, Kind::limitExceeded},
        {"SIGSEGV", SIGSEGV, Kind::crashed},
        {"memory gone outside a request's handling (SIGUSR1: the stand-in's exit)", SIGUSR1, Kind::limitExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heldRequestEndsBy(c.signal), c.kind);
    }
}

TEST(PdfWorkerClientSignalTest, TheWorkerRunsInASessionOfItsOwn) {
    pid_t group = 0;
    pid_t session = 0;
    heldRequestEndsBy(SIGTERM, &group, &session);
    EXPECT_NE(group, ::getpgrp());
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(group, session) << "the worker leads its own session and group";
}

}  // namespace
}  // namespace pavlune
