#pragma once

namespace corvane {

// A std::unique_ptr deleter that hands the pointer to the C function that frees its type:
// `std::unique_ptr<CURL, FreeWith<&curl_easy_cleanup>>`. An empty owner calls nothing.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

}  // namespace corvane
