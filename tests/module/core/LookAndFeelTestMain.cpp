// The look and feel needs JUCE's GUI side and, for the OBS palette, a Qt
// application, both on the main thread as inside OBS.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <QApplication>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    QApplication app (argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
