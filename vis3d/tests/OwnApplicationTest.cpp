#include <TalvoVis3D/CloudVisualizer.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <clocale>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The names of the process's threads.
std::vector<std::string> threads()
{
    std::vector<std::string> names;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(tasks);
    }
    return names;
}

// Threads of the window system connection and of the software renderer.
int windowThreads()
{
    int count = 0;
    for (const std::string& name : threads())
        count += name.rfind("llvmpipe", 0) == 0 || name.rfind("QXcb", 0) == 0;
    return count;
}

// The first visualiser makes the application object, which lives until the process ends:
// destroying a visualiser leaves it to the others and to every later one.
TEST(CloudVisualizerOwnApplication, MakesOneThatKeepsNumbersInTheCLocaleAndOutlivesEveryVisualiser)
{
    QCoreApplication* application = nullptr;
    {
        Talvo::CloudVisualizer visualizer;
        application = QCoreApplication::instance();
        ASSERT_NE(application, nullptr);
        // Qt took the rest of the locale from the environment.
        EXPECT_EQ(std::string(std::setlocale(LC_MONETARY, nullptr)).rfind("de_DE", 0), 0u);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_STREQ(std::localeconv()->decimal_point, ".");

        Talvo::PointCloud cloud(2, 2);
        for (std::size_t i = 0; i < 4; ++i)
            cloud(i).z = float(i + 1);
        visualizer.show(cloud);
        int whileRunning = 0;
        QTimer::singleShot(0, [&] {
            whileRunning = windowThreads();
            QCoreApplication::quit();
        });
        EXPECT_EQ(visualizer.run(), 0);
        EXPECT_GT(whileRunning, 0);
    }
    EXPECT_EQ(QCoreApplication::instance(), application);

    auto first = std::make_unique<Talvo::CloudVisualizer>();
    EXPECT_EQ(QCoreApplication::instance(), application);
    Talvo::CloudVisualizer second;
    first.reset();
    EXPECT_EQ(QCoreApplication::instance(), application);
    second.show();
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(second.run(), 0);
}

} // namespace
