#include "desktop/ui/element.h"

#include <new>

namespace desktop::ui {

Interactivity::Interactivity() = default;
Interactivity::~Interactivity() = default;
Element::~Element() = default;

namespace {

// Blocks of freed elements, by size in steps of 64 bytes, each class
// holding at most 2 MiB. The sanitizers' build allocates each element
// afresh, so that they still see every use after free.
constexpr size_t kStep = 64, kClasses = 40;  // up to 2.5 KiB
constexpr size_t kKeptBytes = size_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

struct Block {
  Block* next;
};
struct Pool {
  Block* free[kClasses] = {};
  size_t count[kClasses] = {};
  ~Pool();
};
// Set once the thread's pool is gone: elements dropped after it, while the
// thread ends, go straight back.
thread_local bool pool_gone = false;
thread_local Pool pool;

Pool::~Pool() {
  pool_gone = true;
  for (auto& head : free)
    while (Block* b = head) {
      head = b->next;
      ::operator delete(b);
    }
}

size_t class_of(size_t size) {
  return (size + kStep - 1) / kStep;
}

}  // namespace

void* Element::operator new(size_t size) {
  size_t c = class_of(size);
  if (!kPooled || c >= kClasses || pool_gone) return ::operator new(size);
  if (Block* b = pool.free[c]) {
    pool.free[c] = b->next;
    --pool.count[c];
    return b;
  }
  return ::operator new(c* kStep);
}

void Element::operator delete(void* p, size_t size) {
  size_t c = class_of(size);
  if (!kPooled || c >= kClasses || pool_gone || pool.count[c] * c * kStep >= kKeptBytes)
    return ::operator delete(p);
  auto* b = static_cast<Block*>(p);
  b->next = pool.free[c];
  pool.free[c] = b;
  ++pool.count[c];
}

}  // namespace desktop::ui
