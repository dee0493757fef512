#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

// GUI tests need one QApplication for the whole run. CTest sets the offscreen platform; setting it
// here too lets the test list be read at build time and the program be run by hand without a display.
int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
