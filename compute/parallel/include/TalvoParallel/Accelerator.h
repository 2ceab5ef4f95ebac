#pragma once

#include <memory>
#include <utility>

namespace Talvo::Parallel {

class Accelerator;

namespace Detail {
// One command queue. It carries no state: work runs synchronously when it is submitted, so
// every queue is in order and finished by construction. Its address is the view's identity.
struct Queue {
    char unused = 0;
};

// Default visibility makes the function-local object one unique symbol that the dynamic loader
// shares between every shared library including this header; hidden, each library would get a
// default view of its own and views would stop comparing equal across libraries.
__attribute__((visibility("default"))) inline const std::shared_ptr<const Queue>& defaultQueue()
{
    static const std::shared_ptr<const Queue> queue = std::make_shared<const Queue>();
    return queue;
}
} // namespace Detail

// A command queue on the accelerator. Copies refer to the same queue and compare equal; a view
// made by Accelerator::createView is a queue of its own and compares unequal to every other.
class AcceleratorView {
public:
    Accelerator getAccelerator() const;

    // Blocks until all work submitted to this view has finished.
    void wait() const {}

    friend bool operator==(const AcceleratorView& a, const AcceleratorView& b) { return a.queue_ == b.queue_; }

private:
    friend class Accelerator;
    explicit AcceleratorView(std::shared_ptr<const Detail::Queue> queue) : queue_(std::move(queue)) {}

    std::shared_ptr<const Detail::Queue> queue_;
};

// The compute device. There is one per process; every default-constructed Accelerator names it.
class Accelerator {
public:
    Accelerator() = default;

    // The device's default view: the same queue for the whole process, whichever library asks.
    AcceleratorView getDefaultView() const { return AcceleratorView(Detail::defaultQueue()); }

    // A new queue on the device, distinct from the default view and from every other view.
    AcceleratorView createView() const { return AcceleratorView(std::make_shared<const Detail::Queue>()); }

    friend bool operator==(const Accelerator&, const Accelerator&) { return true; }
};

inline Accelerator AcceleratorView::getAccelerator() const { return Accelerator(); }

} // namespace Talvo::Parallel
