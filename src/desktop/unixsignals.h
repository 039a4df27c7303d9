#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main thread. The handler only writes a byte to
// a socket pair; everything else happens in the event loop. The handlers are in place from
// construction; the signals are delivered once start() is called, so one that comes while the
// program is still being built waits for whoever will act on it.
class UnixSignalWatcher final : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

    // Delivers the signals from here on, those that came before first.
    void start();

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readSignal();
    QSocketNotifier *m_notifier = nullptr;
};
