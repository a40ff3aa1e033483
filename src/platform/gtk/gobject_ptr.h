#pragma once
// Owning pointers for GObjects: released with g_object_unref.
#include <glib-object.h>

#include <memory>

namespace tl2 {

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

}  // namespace tl2
