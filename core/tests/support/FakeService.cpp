#include "FakeService.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <QCryptographicHash>
#include <QProcess>

namespace testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void run(const QString& program, const QStringList& arguments, const fs::path& folder) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAll().toStdString());
}

void writeAtomically(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(temporary, path);
}

// A certificate authority and a server certificate for both loopback hosts, valid two days.
void makeCertificates(const fs::path& folder) {
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    run("openssl",
        QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Pavlune Test Authority",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
        folder);
    run("openssl", QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        folder);
    writeAtomically(folder / "server.ext",
                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=IP:127.0.0.1,IP:127.0.0.2\n");
    run("openssl",
        QStringList{"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
        folder);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(QByteArray::fromStdString(name), Qt::CaseInsensitive) == 0) return value.toStdString();
    return std::nullopt;
}

FakeService::FakeService() {
    const char* script = std::getenv("PAVLUNE_FAKE_SERVICE");
    if (!script) throw std::runtime_error("PAVLUNE_FAKE_SERVICE is not set");
    const fs::path dir = folder_.path();
    makeCertificates(dir);
    authority_ = QSslCertificate::fromPath(QString::fromStdString((dir / "ca.pem").string()));
    setRoutes(json{{"routes", json::array()}});

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    const auto arg = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
    process_->start("/usr/bin/python3", {QString::fromUtf8(script), "--cert", arg("server.pem"), "--key",
                                         arg("server.key"), "--script", arg("script.json"), "--records",
                                         arg("records.jsonl"), "--port-file", arg("ports.json"), "--extra-host",
                                         "127.0.0.2"});
    if (!process_->waitForStarted(10000)) throw std::runtime_error("the stand-in service did not start");

    const fs::path portFile = dir / "ports.json";
    for (int i = 0; i < 1000 && !fs::exists(portFile); ++i) {
        if (process_->state() == QProcess::NotRunning) throw std::runtime_error("the stand-in service ended");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(portFile);
    const json ports = json::parse(in);
    port_ = ports.at("port").get<int>();
    extraPort_ = ports.at("extraPort").get<int>();
}

FakeService::~FakeService() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

QUrl FakeService::baseURL() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port_)); }

QUrl FakeService::otherHostURL(const std::string& path) const {
    return QUrl(QStringLiteral("https://127.0.0.2:%1%2").arg(extraPort_).arg(QString::fromStdString(path)));
}

fs::path FakeService::objectFile(const std::string& path) const {
    const QByteArray name =
        QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha256).toHex();
    fs::create_directories(folder_.path() / "storage");
    return folder_.path() / "storage" / name.toStdString();
}

namespace {
json readJSONFile(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return json::object();
    return json::parse(in, nullptr, false);
}

int countIn(const json& state, const char* group, const std::string& name) {
    if (!state.is_object() || !state.contains(group)) return 0;
    return state.at(group).value(name, 0);
}
}  // namespace

void FakeService::release(const std::string& name, int count) {
    json releases = readJSONFile(folder_.path() / "releases.json");
    if (!releases.is_object()) releases = json::object();
    const int now = releases.value(name, 0);
    if (now >= 0) releases[name] = now + count;
    writeAtomically(folder_.path() / "releases.json", releases.dump());
}

void FakeService::releaseAll(const std::string& name) {
    json releases = readJSONFile(folder_.path() / "releases.json");
    if (!releases.is_object()) releases = json::object();
    releases[name] = -1;
    writeAtomically(folder_.path() / "releases.json", releases.dump());
}

int FakeService::held(const std::string& name) const {
    return countIn(readJSONFile(folder_.path() / "held.json"), "held", name);
}

int FakeService::abandoned(const std::string& name) const {
    return countIn(readJSONFile(folder_.path() / "held.json"), "abandoned", name);
}

void FakeService::setRoutes(const json& routes) { writeAtomically(folder_.path() / "script.json", routes.dump()); }

std::vector<RecordedRequest> FakeService::requests() const {
    std::vector<RecordedRequest> result;
    std::ifstream in(folder_.path() / "records.jsonl", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whole lines: the service may be writing the last one while it is read.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(text.data() + start, end - start);
        if (line.empty()) continue;
        const json entry = json::parse(line);
        RecordedRequest request;
        request.method = entry.at("method").get<std::string>();
        request.target = entry.at("target").get<std::string>();
        request.path = entry.at("path").get<std::string>();
        request.host = entry.at("host").get<std::string>();
        for (const auto& pair : entry.at("headers"))
            request.headers.emplace_back(QByteArray::fromStdString(pair.at(0).get<std::string>()),
                                         QByteArray::fromStdString(pair.at(1).get<std::string>()));
        if (entry.contains("body"))
            request.body = QByteArray::fromBase64(QByteArray::fromStdString(entry.at("body").get<std::string>()));
        request.bodyLength = entry.at("bodyLength").get<std::uint64_t>();
        request.bodySha256 = entry.at("bodySha256").get<std::string>();
        result.push_back(std::move(request));
    }
    return result;
}

}  // namespace testing_support
