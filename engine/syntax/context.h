// The engine's context: the caches the engine keeps from one call to the
// next (parsed CMaps and character maps, the index of installed fonts and
// the font files loaded for drawing, glyph outlines) are its parts, held in
// one place so that they are found, counted and emptied together.
//
// Each layer adds the cache it needs as a part of its own type the first
// time it asks for it, so this lowest layer knows none of their types.
// Nothing in the engine reaches a context by itself: a document holds the
// one it was opened with, calls below the document take one as an
// argument, and the objects that run a page (the renderer's paint context)
// hold the parts they ask for on every item.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace parvela::engine {

// A cache the context owns. Renders on several threads use a part at once,
// so a part guards its own state, and clear() may run while it is in use.
class ContextPart {
 public:
  virtual ~ContextPart() = default;
  // Lets go of everything the part keeps; the next use fills it again.
  virtual void clear() = 0;
  // The entries the part keeps (maps, faces, files), for tests and logs.
  virtual std::size_t entries() const = 0;
};

class Context {
 public:
  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The part of type T (derived from ContextPart), made on first use from
  // this context when T takes one (a part that asks for other parts keeps
  // it), else default-constructed. It lives as long as the context: clear()
  // empties it in place, so a reference to it stays valid. T's constructor
  // runs under the context's lock and must not ask the context for parts.
  // The lookup takes the lock: callers that use a part per item look it up
  // once and keep the reference.
  template <class T>
  T& part() {
    return static_cast<T&>(find_or_add(typeid(T), [](Context& owner) {
      if constexpr (std::is_constructible_v<T, Context&>) {
        return std::unique_ptr<ContextPart>(new T(owner));
      } else {
        (void)owner;
        return std::unique_ptr<ContextPart>(new T);
      }
    }));
  }

  // Empties every part.
  void clear();
  // The entries of all parts together.
  std::size_t entries() const;

 private:
  using Make = std::unique_ptr<ContextPart> (*)(Context&);
  ContextPart& find_or_add(const std::type_info& type, Make make);
  std::vector<ContextPart*> parts() const;

  mutable std::mutex mutex_;
  std::vector<std::pair<const std::type_info*, std::unique_ptr<ContextPart>>> parts_;
};

// The program's context: the one a document holds unless it was opened
// with another. Made on first use and kept until the process ends, so
// threads still running at exit never meet a destroyed cache.
Context& default_context();

// Empties the caches of the program's context. Safe while other threads
// render: they fill the caches again as they go.
void reset_context();

}  // namespace parvela::engine
