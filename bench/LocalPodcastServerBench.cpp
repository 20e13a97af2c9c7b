// Runs the local podcast server over a library folder until it is stopped, for
// bench/server_bench.sh, which measures it with wrk against nginx serving the same files.
//   LocalPodcastServerBench <library root> <port>
#include "Wavelore/Publishing/LocalPodcastServer.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int gStopPipe[2] = {-1, -1};

void requestStop(int)
{
    const char byte = 1;
    (void)::write(gStopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <library root> <port>\n", argv[0]);
        return 2;
    }
    // Stops cleanly on SIGTERM or SIGINT, so the worker threads finish their connections.
    if (::pipe(gStopPipe) != 0) {
        return 1;
    }
    QSocketNotifier stop(gStopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);

    const Wavelore::StorageManager storage(QString::fromLocal8Bit(argv[1]));
    Wavelore::LocalPodcastServer server(storage, static_cast<quint16>(QByteArray(argv[2]).toUInt()),
                                        Platform::HostNameSources{});
    server.start();
    if (!server.isRunning()) {
        return 1;
    }
    std::printf("listening on %s\n", server.baseURL().toString().toUtf8().constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
