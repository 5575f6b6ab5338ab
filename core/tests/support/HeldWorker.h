#pragma once

// A stand-in for the PDF worker that takes one request whole and never answers: a build held in
// the worker until the test ends the stand-in with a signal, as a logout or a kill would. SIGUSR1
// ends it as the worker ends when its memory ran out outside a request's own handling.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pdfclient/PdfWorkerClient.h"

namespace testing_support {

class HeldWorker {
public:
    // The stand-in's program and the note it leaves once it has the request go into `folder`.
    explicit HeldWorker(const std::filesystem::path& folder)
        : program_(folder / "held-pdf-worker"), taken_(folder / "held-pdf-worker.taken") {
        std::filesystem::create_directories(folder);
        std::ofstream(program_) << "#!/usr/bin/python3\n"
                                   "import os, resource, signal\n"
                                   "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n"
                                   "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
                                   "signal.signal(signal.SIGUSR1, lambda *_: os._exit(" +
                                       std::to_string(pavlune::PdfWorkerProtocol::outOfMemoryExit) + "))\n"
                                   "def take(n):\n"
                                   "    data = b''\n"
                                   "    while len(data) < n:\n"
                                   "        more = os.read(3, n - len(data))\n"
                                   "        if not more: raise SystemExit(1)\n"
                                   "        data += more\n"
                                   "    return data\n"
                                   "take(int.from_bytes(take(4), 'big'))\n"
                                   "with open('" + taken_.string() + ".new', 'w') as note: note.write(str(os.getpid()))\n"
                                   "os.rename('" + taken_.string() + ".new', '" + taken_.string() + "')\n"
                                   "while True: signal.pause()\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    // Client options that start the stand-in.
    pavlune::PdfWorkerClient::Options options() const {
        pavlune::PdfWorkerClient::Options o;
        o.program = program_;
        return o;
    }

    // The stand-in that has taken its request whole and holds it, or 0 before then.
    pid_t holding() const {
        std::ifstream in(taken_);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

private:
    std::filesystem::path program_;
    std::filesystem::path taken_;
};

}  // namespace testing_support
