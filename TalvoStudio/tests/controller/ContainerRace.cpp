// A data race of the program's own code on a Qt container, made on purpose: one thread makes a
// byte array and hands its bytes over without ordering, another writes them. The thread
// checker's run (scripts/tsan.sh) runs this under the controller tests' suppressions, which name
// Qt's own hand-overs only, and fails unless the checker reports it. Outside a thread checker's
// build it only writes one byte.

#include <QByteArray>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

int main()
{
    std::unique_ptr<QByteArray> made;
    // A relaxed store orders nothing for the checker: the array's allocation on the maker's
    // thread and the write below race.
    std::atomic<char*> bytes{nullptr};
    std::thread maker([&] {
        made = std::make_unique<QByteArray>(64, Qt::Uninitialized);
        bytes.store(made->data(), std::memory_order_relaxed);
    });
    char* shared = nullptr;
    while ((shared = bytes.load(std::memory_order_relaxed)) == nullptr)
        std::this_thread::yield();
    shared[0] = 'x';
    maker.join();
    std::printf("wrote %c\n", made->at(0));
    return 0;
}
