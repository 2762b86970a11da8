#pragma once
// One QApplication on the offscreen platform for a whole test program, with the suite's font
// substitutions, made before the first test and deleted after the last. Including this header
// in any source of a test program installs it.

#include "platform/ui/services.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::ui::testing {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "kelvara_test";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        installFontSubstitutions();
    }
    void TearDown() override { delete m_app; }

private:
    QApplication* m_app = nullptr;
};

inline ::testing::Environment* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace kv::ui::testing
