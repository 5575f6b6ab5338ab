#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <QImage>

#include "DiagnosticLog.h"
#include "HostilePdfs.h"
#include "PdfFixtures.h"
#include "PdfWorkerChannel.h"
#include "ThirtyTwoBitCall.h"
#include "api/APIError.h"
#include "documents/ServerPage.h"
#include "library/ExportInWorker.h"
#include "library/HandwrittenPages.h"
#include "pdf/PdfFile.h"
#include "RunTask.h"
#include "pdfclient/PdfWorkerClient.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "print/DocumentPackage.h"
#include "print/DocumentPackageError.h"

namespace pavlune {
namespace {

namespace fs = std::filesystem;
using testing_support::runTask;

class PdfWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("pdf-worker-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // An empty package folder whose content `write` makes.
    fs::path freshPackage(const std::function<void(const fs::path&)>& write) const {
        const fs::path root = folder_ / "pkg";
        fs::remove_all(root);
        fs::create_directories(root / "content");
        fs::create_directories(root / "thumbnail");
        write(root / "content" / "content.pdf");
        return root;
    }

    static PdfWorkerClient::Options options(double cpuBase = 10, double wallMargin = 20) {
        PdfWorkerClient::Options o;
        o.program = PAVLUNE_PDF_WORKER_PROGRAM;
        o.limits.addressSpaceBytes = std::uint64_t{512} << 20;
        o.limits.cpuBaseSeconds = cpuBase;
        o.limits.cpuPerPageSeconds = 0;
        o.limits.cpuPerMiBSeconds = 0;
        o.limits.cpuCapSeconds = cpuBase;
        o.limits.wallFactor = 1;
        o.limits.wallMarginSeconds = wallMargin;
        return o;
    }

    // The page count, or the name of the failure the worker answered.
    static std::string count(PdfWorkerClient& worker, const fs::path& pdf) {
        try {
            return std::to_string(worker.countPages(pdf));
        } catch (const PdfWorkerRefusal& refusal) {
            return std::string(PdfWorkerProtocol::name(refusal.failure().kind));
        }
    }

    fs::path folder_;
};

// A page drawing a form that draws a form, this many times that many: about 25 s of CPU to draw.
constexpr int costlyOuter = 1280;
constexpr int costlyInner = 1024;

std::string procFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(PdfWorkerTest, AnswersCountPackageAndRenderFromOneKeptProcess) {
    PdfWorkerClient worker(options());
    const fs::path pdf = folder_ / "honest.pdf";
    testkit::writeHonestPdf(pdf, 3);
    EXPECT_EQ(count(worker, pdf), "3");
    const pid_t first = worker.pid();
    ASSERT_GT(first, 0);

    fs::create_directories(folder_ / "pkg" / "content");
    fs::create_directories(folder_ / "pkg" / "thumbnail");
    fs::copy_file(pdf, folder_ / "pkg" / "content" / "content.pdf");
    const auto package = worker.buildPackagePages(folder_ / "pkg", 3);
    EXPECT_EQ(package.sizes, std::vector<std::string>(3, "215.9x279.4mm"));
    const QImage thumbnail(QString::fromStdString((folder_ / "pkg" / "thumbnail" / "2.png").string()));
    EXPECT_EQ(thumbnail.size(), QSize(309, 400));

    const auto rendered = worker.renderContentPage({pdf, 0, 0, {0, 0, 612, 792}, {0.5, 0, 0, -0.5, 0, 396}});
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->place.width, 306);
    EXPECT_EQ(rendered->place.height, 396);
    EXPECT_EQ(rendered->pixels.size(), std::size_t{306} * 396 * 4);
    EXPECT_EQ(worker.pid(), first);  // no new process per request
}

// The worker writes no file by path: the normalised copy comes back through the hidden file the
// client created, which replaces the copy, and the worker's log entries reach the application's log.
TEST_F(PdfWorkerTest, APackageRewriteAndItsLogEntriesComeBackThroughTheClient) {
    PdfWorkerClient worker(options());
    const fs::path root = folder_ / "pkg";
    fs::create_directories(root / "content");
    fs::create_directories(root / "thumbnail");
    const std::string eligible = "26 0 560 792 re W n 30 30 10 10 re f";
    testkit::writePdf(root / "content" / "content.pdf", {testkit::FixturePage(eligible), testkit::FixturePage("0 0 10 10 re f")});
    const fs::path log = DiagnosticLog::app().logDirectory() / "bridge.log";
    std::error_code ec;
    const auto offset = fs::exists(log) ? fs::file_size(log, ec) : 0;

    const auto package = worker.buildPackagePages(root, 2);
    EXPECT_EQ(package.cropped, std::vector<int>{0});
    EXPECT_EQ(package.sizes, (std::vector<std::string>{"197.6x279.4mm", "215.9x279.4mm"}));
    EXPECT_EQ(pdf::PdfFile::open(root / "content" / "content.pdf")->cropBox(0), (pdf::Rect{26, 0, 560, 792}));
    for (const char* name : {"0.png", "1.png"}) EXPECT_FALSE(QImage(QString::fromStdString((root / "thumbnail" / name).string())).isNull()) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "content"), fs::directory_iterator()), 1);  // no hidden file left
    const std::string written = testkit::readFile(log).substr(offset);
    EXPECT_NE(written.find("Page content box detected page=0"), std::string::npos) << written;
    // Stamped by the application, not the worker.
    EXPECT_NE(written.find("[" + std::to_string(::getpid()) + "]"), std::string::npos) << written;
}

TEST_F(PdfWorkerTest, StartsWithLimitsNoCoreAndACleanEnvironment) {
    ::setenv("PAVLUNE_WORKER_TEST_SECRET", "x", 1);
    PdfWorkerClient worker(options());
    const fs::path pdf = folder_ / "honest.pdf";
    testkit::writeHonestPdf(pdf, 1);
    count(worker, pdf);
    const std::string limits = procFile(worker.pid(), "limits");
    EXPECT_NE(limits.find("Max core file size        0"), std::string::npos) << limits;
    EXPECT_NE(limits.find("Max cpu time"), std::string::npos);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(limits.find("Max address space         536870912"), std::string::npos) << limits;
#endif
    EXPECT_EQ(procFile(worker.pid(), "environ").find("PAVLUNE_WORKER_TEST_SECRET"), std::string::npos);
    ::unsetenv("PAVLUNE_WORKER_TEST_SECRET");
}

TEST_F(PdfWorkerTest, AnUnreadableFileIsAnAnswerNotAFailure) {
    PdfWorkerClient worker(options());
    std::ofstream(folder_ / "junk.pdf") << "not a pdf at all";
    EXPECT_EQ(count(worker, folder_ / "junk.pdf"), "unreadable");
    EXPECT_EQ(count(worker, folder_ / "missing.pdf"), "unreadable");
}

// Each hostile file ends its request with the worker's failure of its kind, within the deadline;
// the next request of an honest file is answered by a new worker.
TEST_F(PdfWorkerTest, HostileFilesFailTheirRequestAndTheNextOneIsServed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        const char* op;
        std::vector<PdfWorkerError::Kind> kinds;
    };
    const std::vector<Case> cases = {
        {"deep page tree", [](const fs::path& p) { testkit::writeDeepPageTree(p, 100000); }, "count",
         {PdfWorkerError::Kind::crashed, PdfWorkerError::Kind::limitExceeded}},
        {"double compression", [](const fs::path& p) { testkit::writeDoubleCompressed(p, std::size_t{1} << 30); },
         "package", {PdfWorkerError::Kind::limitExceeded, PdfWorkerError::Kind::crashed}},
        {"path operators", [](const fs::path& p) { testkit::writeManyPathOperators(p, std::size_t{200} << 20); },
         "package", {PdfWorkerError::Kind::limitExceeded, PdfWorkerError::Kind::crashed}},
    };
    PdfWorkerClient worker(options(3, 30));
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = freshPackage(c.write);
        const auto started = std::chrono::steady_clock::now();
        try {
            if (std::string(c.op) == "count") {
                worker.countPages(root / "content" / "content.pdf");
            } else {
                worker.buildPackagePages(root, 1);
            }
            ADD_FAILURE() << "answered";
        } catch (const PdfWorkerError& error) {
            EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), error.kind()), c.kinds.end()) << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(35));
        EXPECT_EQ(worker.pid(), 0);
        EXPECT_EQ(count(worker, honest), "2");
    }
}

// CPU seconds of the children this process has reaped.
double reapedChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Under the application's own limits the CPU allowance follows the pages done, not those
// declared: 20,000 pages that share one content stream drawing a form 65,536 times (a 2 MB file,
// a quarter to half a second of CPU a page here) end within seconds of CPU, and a costly page
// after honest ones ends on its own bound though the pages before it saved more than it needs.
// The worker is replaced and the next request served.
TEST_F(PdfWorkerTest, CostlyPagesEndTheirRequestWithinSeconds) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        std::int64_t pages;
    };
    const std::vector<Case> cases = {
        {"20,000 pages sharing a costly content stream",
         [](const fs::path& p) { testkit::writeSharedFormPages(p, 20000, 65536); }, 20000},
        {"a page of 25 s after 300 honest ones",
         [](const fs::path& p) { testkit::writeOneCostlyPage(p, 301, 300, costlyOuter, costlyInner); }, 301},
    };
    PdfWorkerClient::Options o;
    o.program = PAVLUNE_PDF_WORKER_PROGRAM;
    PdfWorkerClient worker(o);
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = freshPackage(c.write);
        const double before = reapedChildrenCpuSeconds();
        try {
            worker.buildPackagePages(root, c.pages);
            ADD_FAILURE() << "built";
        } catch (const PdfWorkerError& error) {
            // On a loaded machine the wall clock, which follows the same rule, may come first.
            EXPECT_TRUE(error.kind() == PdfWorkerError::Kind::limitExceeded || error.kind() == PdfWorkerError::Kind::deadline)
                << error.what();
        }
        EXPECT_EQ(worker.pid(), 0);
        const double used = reapedChildrenCpuSeconds() - before;
        std::printf("%s: the worker's CPU %.1f s\n", c.name, used);
        EXPECT_LT(used, 30);
        EXPECT_EQ(count(worker, honest), "2");
    }
}

// A worker that never answers (stopped) meets a deadline of a fifth of a second: killed and reaped.
TEST_F(PdfWorkerTest, AMissedDeadlineKillsTheWorker) {
    auto o = options(60, 0.2);
    o.limits.wallFactor = 0;
    PdfWorkerClient worker(o);
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 1);
    o.requestSent = [](pid_t pid) { ::kill(pid, SIGSTOP); };
    worker.setOptions(o);
    try {
        worker.countPages(honest);
        ADD_FAILURE() << "answered";
    } catch (const PdfWorkerError& error) {
        EXPECT_EQ(error.kind(), PdfWorkerError::Kind::deadline);
    }
    EXPECT_EQ(worker.pid(), 0);  // killed and reaped
}

// Killed from outside while idle, however late it dies: the next request goes to a new worker.
// The race is replayed both ways: killed just before the request, and killed with the request
// written but unread (stopped first, so it cannot have taken any of it).
TEST_F(PdfWorkerTest, ACallRightAfterAKillIsServedByANewWorker) {
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 1);
    pid_t target = 0;
    int killed = 0;
    auto o = options();
    o.requestSent = [&target, &killed](pid_t pid) {
        if (pid != target) return;
        ::kill(pid, SIGKILL);
        ++killed;
    };
    PdfWorkerClient worker(o);
    EXPECT_EQ(count(worker, honest), "1");
    const pid_t first = worker.pid();
    ::kill(first, SIGKILL);
    EXPECT_EQ(count(worker, honest), "1");
    const pid_t second = worker.pid();
    EXPECT_NE(second, first);

    int status = 0;
    ::kill(second, SIGSTOP);
    ASSERT_EQ(::waitpid(second, &status, WUNTRACED), second);
    ASSERT_TRUE(WIFSTOPPED(status));
    target = second;
    EXPECT_EQ(count(worker, honest), "1");
    EXPECT_EQ(killed, 1);
    EXPECT_NE(worker.pid(), second);
}

// A worker that cannot be started, or that ends before it reads its first request, is
// unavailable: nothing is said about the PDF.
TEST_F(PdfWorkerTest, AWorkerThatCannotStartIsUnavailable) {
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 1);
    for (const char* program : {"/nonexistent/pavlune-pdf-worker", "/bin/false"}) {
        SCOPED_TRACE(program);
        auto o = options();
        o.program = program;
        PdfWorkerClient worker(o);
        try {
            worker.countPages(honest);
            ADD_FAILURE() << "answered";
        } catch (const PdfWorkerError& error) {
            EXPECT_EQ(error.kind(), PdfWorkerError::Kind::unavailable) << error.what();
        }
        EXPECT_EQ(worker.pid(), 0);
    }
}

TEST_F(PdfWorkerTest, NoWorkerOutlivesItsOwner) {
    pid_t pid = 0;
    {
        PdfWorkerClient worker(options());
        const fs::path honest = folder_ / "honest.pdf";
        testkit::writeHonestPdf(honest, 1);
        count(worker, honest);
        pid = worker.pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

// The nice values of every thread of a process (Linux keeps one per thread).
std::set<int> threadPriorities(pid_t pid) {
    std::set<int> priorities;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())));
        if (errno == 0) priorities.insert(nice);
    }
    return priorities;
}

// The library's worker gives way to the print lane's, so a viewer scrolled meanwhile does not slow
// a print job's build: every thread of it, and its replacements after a kill and new options.
TEST_F(PdfWorkerTest, TheLibrarysWorkerRunsBelowThePrintLanesPriority) {
    using Lane = PdfWorkerQueue::Lane;
    PdfWorkerQueue queue(options());
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 1);
    const auto useBoth = [&] {
        EXPECT_EQ(runTask(queue.countPages(honest)), 1);
        runTask(queue.run(Lane::library, PdfWorkerQueue::Turn::inOrder, {},
                          [&honest](PdfWorkerClient& worker) { worker.countPages(honest); }));
    };
    const int own = ::getpriority(PRIO_PROCESS, 0);
    const auto expectPriorities = [&](const char* when) {
        EXPECT_EQ(threadPriorities(queue.pid(Lane::print)), std::set<int>{own}) << when;
        EXPECT_EQ(threadPriorities(queue.pid(Lane::library)), std::set<int>{std::min(own + 10, 19)}) << when;
    };
    useBoth();
    expectPriorities("first started");
    ::kill(queue.pid(Lane::library), SIGKILL);
    useBoth();
    expectPriorities("after a kill");
    queue.setOptions(options());
    useBoth();
    expectPriorities("after new options");
}

// A hostile job fails as unreadable when it ran out of a limit, or with the worker's crash for the
// print pipeline to count; the next job is built.
TEST_F(PdfWorkerTest, TheBuilderFailsAHostileJob) {
    PdfWorkerQueue::shared().setOptions(options(3, 30));
    const fs::path pdf = folder_ / "deep.pdf";
    testkit::writeDeepPageTree(pdf, 100000);
    try {
        runTask(DocumentPackage::build(pdf, "t", folder_ / "work", std::chrono::system_clock::now()));
        ADD_FAILURE() << "built";
    } catch (const DocumentPackageError& error) {
        EXPECT_EQ(error.kind(), DocumentPackageError::Kind::unreadablePDF);
    } catch (const PdfWorkerError& error) {
        EXPECT_EQ(error.kind(), PdfWorkerError::Kind::crashed) << error.what();
    }
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 3);
    const auto package = runTask(DocumentPackage::build(honest, "t", folder_ / "work", std::chrono::system_clock::now()));
    EXPECT_EQ(package.properties.pageCount, 3);
    EXPECT_TRUE(fs::exists(package.rootDirectory / "thumbnail" / "2.png"));
}

// The library's page renders: a hostile content PDF fails that render as unreadable within the
// deadline, and the next render of a normal page is drawn as before.
TEST_F(PdfWorkerTest, LibraryRendersOfHostileContentFailCleanly) {
    PdfWorkerQueue::shared().setOptions(options(3, 10));
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 1);
    testkit::writeDeepPageTree(folder_ / "deep.pdf", 5000);
    testkit::writeDoubleCompressed(folder_ / "bomb.pdf", std::size_t{1} << 30);
    const auto source = HandwrittenPages::sourceOver(
        {{"honest", honest}, {"deep", folder_ / "deep.pdf"}, {"bomb", folder_ / "bomb.pdf"}});
    ServerPage page;
    page.size = "215.9x279.4mm";

    page.contentPath = "honest";
    const auto before = HandwrittenPages::renderPage(page, 400, source);
    ASSERT_TRUE(before);
    for (const char* hostile : {"deep", "bomb"}) {
        SCOPED_TRACE(hostile);
        page.contentPath = hostile;
        const auto started = std::chrono::steady_clock::now();
        try {
            HandwrittenPages::renderPage(page, 400, source);
            // A reader may also draw such a page blank; what matters is that it ends in time.
        } catch (const APIError& error) {
            EXPECT_EQ(error.detail(), std::string("unreadable ") + hostile);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(16));
        page.contentPath = "honest";
        const auto after = HandwrittenPages::renderPage(page, 400, source);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, *before);
    }
}

// The export's writer in the worker: a hostile content PDF fails that export, the next one is
// written as before.
TEST_F(PdfWorkerTest, ExportsOfHostileContentFailAndTheNextIsWritten) {
    PdfWorkerQueue::shared().setOptions(options(3, 10));
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 2);
    testkit::writeDeepPageTree(folder_ / "deep.pdf", 100000);
    const ServerDocument document = ServerDocument::parse(
        R"({"title":"T","documentVersion":1,"pages":[{"pageIndex":0,"size":"215.9x279.4mm","contentPath":"content/content.pdf","locationInContent":1}]})",
        "9");
    const fs::path out = folder_ / "out.pdf";
    EXPECT_ANY_THROW(runTask(HandwrittenPages::writeInWorker(document, {{"content/content.pdf", folder_ / "deep.pdf"}}, out)));
    runTask(HandwrittenPages::writeInWorker(document, {{"content/content.pdf", honest}}, out));
    EXPECT_EQ(pdf::PdfFile::open(out)->pageCount(), 1);
    try {
        runTask(HandwrittenPages::writeInWorker(document, {}, out));
        ADD_FAILURE() << "written without its content";
    } catch (const APIError& error) {
        EXPECT_EQ(error.detail(), "missing content/content.pdf");
    }
}

// The test build of the worker, started as the client starts it but under a HOME of the test's,
// spoken to frame by frame.
class ProbeWorker {
public:
    explicit ProbeWorker(const fs::path& home) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        channel_.reset(pair[0]);
        UniqueFd theirs(pair[1]);
        std::string program = PAVLUNE_PDF_WORKER_PROBE_PROGRAM;
        std::vector<std::string> args = {program};
        for (std::string& a : PdfWorkerProtocol::Limits{}.startArguments().arguments()) args.push_back(std::move(a));
        std::vector<std::string> env = {"HOME=" + home.string(), "ASAN_OPTIONS=detect_leaks=0"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const UniqueFd stray(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(theirs.get(), 3);  // clears close-on-exec on the copy
            // A descriptor of the application's that a loop up to the usual limit would miss.
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            if (files.rlim_cur <= strayDescriptor && files.rlim_max > strayDescriptor) {
                files.rlim_cur = strayDescriptor + 1;
                ::setrlimit(RLIMIT_NOFILE, &files);
            }
            if (::dup2(stray.get(), strayDescriptor) != strayDescriptor) ::_exit(126);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ProbeWorker() { (void)end(); }

    // How the worker ended, once it has or once its channel is closed.
    int end() {
        channel_.reset();
        if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
        return status_;
    }

    static constexpr int strayDescriptor = 1500;

    // The answer to `request`, sent with `files` opened read-only.
    Json ask(Json request, const std::vector<fs::path>& files = {}) {
        PdfWorkerProtocol::Outgoing out{std::move(request), {}};
        Json references = Json::array();
        for (const fs::path& file : files) references.push_back(out.file(file, O_RDONLY));
        if (!files.empty()) out.object["pdf"] = references.front();
        PdfWorkerProtocol::writeFrame(channel_.get(), json::dump(out.object), out.descriptorNumbers());
        const auto answer = PdfWorkerProtocol::readFrame(channel_.get(), PdfWorkerProtocol::maxHeaderBytes,
                                                         PdfWorkerProtocol::monotonicMs() + 60000);
        if (!answer) throw std::runtime_error("the worker ended");
        return json::parse(*answer, json::TopLevel::object);
    }

private:
    UniqueFd channel_;
    pid_t pid_ = -1;
    int status_ = 0;
};

int landlockAbi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// From inside the worker: no new socket, no program, no signal to another process, no
// namespace, keyring or kernel program, no descriptor of its parent's but the channel, no file but
// those it was handed and what it loads read-only (fonts among them); its requests' files still
// arrive and are read.
TEST_F(PdfWorkerTest, TheConfinedWorkerGetsNoNetworkNoProgramAndNoPathButItsFiles) {
    const fs::path home = folder_ / "home";
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const fs::path honest = folder_ / "honest.pdf";
    testkit::writeHonestPdf(honest, 2);
    ProbeWorker worker(home);

    const Json probe = worker.ask(Json{{"op", "probe"},
                                       {"inherited", ProbeWorker::strayDescriptor},
                                       {"open", {(home / ".ssh" / "id_ed25519").string(), honest.string(),
                                                 "/etc/fonts/fonts.conf"}}});
    const std::pair<const char*, int> refused[] = {
        {"kill parent", EPERM}, {"tgkill parent", EPERM},    {"unshare user", EPERM},     {"setns", EPERM},
        {"keyctl", EPERM},      {"add_key", EPERM},          {"bpf", EPERM},              {"perf_event_open", EPERM},
        {"userfaultfd", EPERM}, {"ptrace", EPERM},           {"process_vm_readv", EPERM}, {"socket", EPERM},
        {"socketpair", EPERM},  {"fork", EPERM},             {"clone3", ENOSYS},          {"execve", EPERM},
    };
    const Json& calls = probe.at("calls");
    EXPECT_EQ(calls.size(), std::size(refused));
    for (const auto& [call, expected] : refused) {
        EXPECT_EQ(calls.value(call, -1), expected) << call;
    }
    EXPECT_EQ(probe.at("inherited"), EBADF) << "a descriptor above 1023 stayed open";
    EXPECT_EQ(worker.ask(Json{{"op", "count"}}, {honest}).at("pages"), 2);

    const int abi = landlockAbi();
    if (abi == 0) GTEST_SKIP() << "this kernel has no Landlock: the worker's paths are not confined here";
    const Json& opened = probe.at("open");
    EXPECT_EQ(opened.at(0), EACCES) << "the planted key was readable";
    EXPECT_EQ(opened.at(1), EACCES) << "a file outside the request was readable";
    EXPECT_EQ(opened.at(2), 0) << "the fonts' configuration was denied";
}

// Whether this kernel runs 32-bit calls at all: one built without them (or started with
// ia32_emulation=0) answers `int $0x80` with a fault before any filter sees the call.
bool kernelRuns32BitCalls() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGSEGV, SIG_DFL);  // the fault is the answer, not a finding of the sanitizer
        getpidThrough32BitAbi();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A call through the 32-bit or the x32 ABI, which the filter's numbers do not describe, ends the
// worker.
TEST_F(PdfWorkerTest, ACallThroughAnotherAbiEndsTheWorker) {
    for (const char* abi : {"x32", "i386"}) {
        SCOPED_TRACE(abi);
        if (std::string(abi) == "i386" && !kernelRuns32BitCalls()) {
            std::printf("this kernel runs no 32-bit calls: nothing to refuse through that ABI\n");
            continue;
        }
        ProbeWorker worker(folder_);
        EXPECT_ANY_THROW(worker.ask(Json{{"op", "probe"}, {"abi", abi}}));
        const int status = worker.end();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
    }
}

// An exception that leaves a thread ends the worker; memory that ran out so ends it with the
// status the application counts as its limit, anything else as a crash (an abort).
TEST_F(PdfWorkerTest, AnEscapedOutOfMemoryEndsTheWorkerAsItsLimit) {
    for (const char* thrown : {"bad_alloc", "runtime_error"}) {
        SCOPED_TRACE(thrown);
        ProbeWorker worker(folder_);
        EXPECT_ANY_THROW(worker.ask(Json{{"op", "probe"}, {"throw", thrown}}));
        const int status = worker.end();
        const bool memoryExit = WIFEXITED(status) && WEXITSTATUS(status) == PdfWorkerProtocol::outOfMemoryExit;
        // Otherwise an abort, which the sanitised build reports and ends with an exit of its own.
        EXPECT_EQ(memoryExit, std::string(thrown) == "bad_alloc") << status;
        EXPECT_NE(status, 0);
    }
}

}  // namespace
}  // namespace pavlune
