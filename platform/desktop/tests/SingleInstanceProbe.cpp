// A launch of the application as far as one instance per user goes: the folder, then URLs.
// Prints "primary" when it serves and then every URL it receives, one per line; a launch that
// handed its URLs over exits 0, one that could not 2. Like the application, it takes the lock before
// the application object exists.
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "SingleInstance.h"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    pavlune::SingleInstance instance(argv[1]);
    instance.takeLock();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const QStringList urls = arguments.mid(2);
    switch (instance.claim(urls)) {
    case pavlune::SingleInstance::Outcome::handedOver: return 0;
    case pavlune::SingleInstance::Outcome::unavailable:
        std::fprintf(stderr, "%s\n", instance.failure().c_str());
        return 2;
    case pavlune::SingleInstance::Outcome::primary: break;
    }
    QObject::connect(&instance, &pavlune::SingleInstance::urlsReceived, [](const QStringList& received) {
        std::printf("launch %lld\n", static_cast<long long>(received.size()));
        for (const QString& url : received) std::printf("url %s\n", url.toUtf8().constData());
        std::fflush(stdout);
    });
    std::printf("primary\n");
    std::fflush(stdout);
    return app.exec();
}
