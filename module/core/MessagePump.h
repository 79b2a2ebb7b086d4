#pragma once

#include <QObject>

#include <atomic>

class QTimer;
class QWidget;

namespace zel
{
// A Qt object that can dispatch pending JUCE messages from a Qt timer slot.
// Normal delivery does not need it (JuceEventLoopBridge hands JUCE's
// descriptors to Qt's event loop), so its timer is never started; the pump
// stays as the one place a future poll-based delivery would hook in.
//
// Threading: created, stopped and destroyed on the Qt main thread.
class MessagePump final : public QObject
{
    Q_OBJECT

public:
    explicit MessagePump (QWidget* mainWindow);
    ~MessagePump() override;

    void stop();

public Q_SLOTS:
    void onTimeout();

private:
    std::atomic<bool> stopping { false };
    QTimer* timer = nullptr;
};
} // namespace zel
