/*
 * Gives a test a D-Bus daemon of its own, a Qt connection to it and mocked services on it, and
 * ends all of them with the object. The constructor starts the daemon and learns its address from
 * its output; mock hands that address to each service it starts, and calls reads back what a
 * service logged. Files and logs lie in the object's own folder, so logs have to be read while it
 * lives.
 */
#pragma once

#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolder.h"
#include "TestProcess.h"

// A session bus of the test's own, with python-dbusmock services on it. Debian's modules are in
// /usr/bin/python3's path, not necessarily in the first python3 of PATH.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const auto addressFile = folder_.path() / "address";
        // With --nofork the process started here stays the daemon itself, so daemon_ is the right
        // one to end later. The address goes to standard output, which is directed into
        // addressFile.
        daemon_ = testprocess::spawn({"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                                      "--nofork", "--nopidfile", "--print-address=1"},
                                     {}, addressFile, folder_.path() / "daemon.err");
        for (int i = 0; i < 500 && address_.empty(); ++i) {
            const std::string text = readTextFile(addressFile);
            // The closing newline shows that the address has been written in full. After about
            // five seconds the wait ends and address_ stays empty.
            if (!text.empty() && text.back() == '\n') address_ = text.substr(0, text.size() - 1);
            QThread::msleep(10);
        }
        static int counter = 0;
        // Qt keeps connections by name for the whole process and would return the existing one for
        // a name in use, so each object takes a new number.
        name_ = QStringLiteral("private-bus-%1").arg(++counter);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address_), name_));
    }
    // Services go first, while their bus is still up, and the daemon last. The handle is dropped
    // before the disconnect because Qt keeps a connection open as long as an object refers to it.
    ~PrivateSessionBus() {
        for (pid_t pid : services_) {
            ::kill(pid, SIGTERM);
            testprocess::wait(pid, std::chrono::seconds(5));
        }
        bus_.reset();
        QDBusConnection::disconnectFromBus(name_);
        ::kill(daemon_, SIGTERM);
        testprocess::wait(daemon_, std::chrono::seconds(5));
    }
    // A copy would end the same processes a second time.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QDBusConnection& bus() { return *bus_; }
    const std::string& address() const { return address_; }

    // Starts python3 -m dbusmock with the arguments; waits until `name` is on the bus. Its method
    // calls are logged to the returned file.
    std::filesystem::path mock(const QString& name, std::vector<std::string> arguments) {
        // Numbered by the services started so far, so a second mock on this bus writes to
        // mock-1.log and leaves mock-0.log alone.
        const auto log = folder_.path() / ("mock-" + std::to_string(services_.size()) + ".log");
        std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "-l", log.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        services_.push_back(testprocess::spawn(argv, {{"DBUS_SESSION_BUS_ADDRESS", address_}}, {},
                                               folder_.path() / "mock.err"));
        // Asks the bus with blocking calls, for about ten seconds at most. The log's path is
        // returned even if the name never appeared, so a failed start shows only in what the
        // caller checks next.
        for (int i = 0; i < 1000 && !bus_->interface()->isServiceRegistered(name).value(); ++i) QThread::msleep(10);
        return log;
    }

    // The method calls a mock logged, one per line, without their time stamps.
    static std::vector<std::string> calls(const std::filesystem::path& log, const std::string& method) {
        std::vector<std::string> result;
        const std::string text = readTextFile(log);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const std::size_t space = line.find(' ');
            // Cuts off the time stamp: "17.5 Notify 0" becomes "Notify 0". A line without a space
            // becomes empty and matches no method.
            const std::string call = space == std::string::npos ? std::string() : line.substr(space + 1);
            // The space after the name keeps a longer method name that begins the same way from
            // matching.
            if (call == method || call.rfind(method + " ", 0) == 0) {
                result.push_back(call);
            }
            start = end + 1;
        }
        return result;
    }

private:
    TestFolder folder_;
    pid_t daemon_ = -1;
    std::string address_;
    QString name_;
    std::unique_ptr<QDBusConnection> bus_;
    std::vector<pid_t> services_;
};
