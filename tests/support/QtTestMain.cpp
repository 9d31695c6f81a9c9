// main() of the Qt-based test executables: one QApplication for the whole run, on the
// platform the environment selects (CTest sets the offscreen platform).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
