// main() for tests that need a running Qt application on the main thread, as
// OBS has: the module's JUCE messages are delivered through Qt's event loop.

#include <gtest/gtest.h>

#include <QApplication>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    QApplication app (argc, argv);
    return RUN_ALL_TESTS();
}
