/*
 * Base classes that settle by inheritance whether a derived type can be copied or moved, or give
 * it a virtual destructor.
 */
#pragma once

namespace Talvo::Traits {

// A base for polymorphic types: nothing but a virtual destructor.
class Virtual {
public:
    virtual ~Virtual() = default;

protected:
    Virtual() = default;
    // Protected, so outside code cannot slice a derived object by copying it through this base.
    Virtual(const Virtual&) = default;
    Virtual(Virtual&&) = default;
    Virtual& operator=(const Virtual&) = default;
    Virtual& operator=(Virtual&&) = default;
};

class NoCopy {
public:
    NoCopy(const NoCopy&) = delete;
    NoCopy& operator=(const NoCopy&) = delete;

protected:
    NoCopy() = default;
    // Declared because the deleted copies suppress the implicit moves.
    NoCopy(NoCopy&&) = default;
    NoCopy& operator=(NoCopy&&) = default;
    ~NoCopy() = default;
};

// Moving a derived type with no move operations of its own falls back to its copy.
class NoMove {
public:
    NoMove(NoMove&&) = delete;
    NoMove& operator=(NoMove&&) = delete;

protected:
    NoMove() = default;
    NoMove(const NoMove&) = default;
    NoMove& operator=(const NoMove&) = default;
    ~NoMove() = default;
};

class NoMoveNoCopy {
public:
    NoMoveNoCopy(const NoMoveNoCopy&) = delete;
    NoMoveNoCopy& operator=(const NoMoveNoCopy&) = delete;
    NoMoveNoCopy(NoMoveNoCopy&&) = delete;
    NoMoveNoCopy& operator=(NoMoveNoCopy&&) = delete;

protected:
    NoMoveNoCopy() = default;
    // Protected and not virtual, so outside code cannot delete through this base.
    ~NoMoveNoCopy() = default;
};

} // namespace Talvo::Traits
