// SPDX-License-Identifier: Apache-2.0
// The app's native library: a provider of kind R registered when the library is
// loaded, and one call that uses it. Java or Kotlin reaches it through JNI
// (Java_com_example_velkor_MainActivity_describe); other native code, and the host
// check of this example, through velkor_app_describe.

#include <android/log.h>
#include <velkor/velkor.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#if __has_include(<jni.h>)
#include <jni.h>
#endif

template <typename Kind>
class Interface;
template <>
class Interface<velkor::R> {
 public:
  virtual ~Interface() = default;
  virtual std::string value() const = 0;
};
template <typename T>
class velkor::Configuration<T>::IProvider : public Interface<T> {};

namespace {

using Provider = velkor::Configuration<velkor::R>::IProvider;

struct Greeting : Provider {
  std::string value() const override { return "hello from the app's provider"; }
};
std::shared_ptr<Provider> makeGreeting(const std::string&) { return std::make_shared<Greeting>(); }

// Registered when the library is loaded. The library is kept loaded for the life of
// the process (velkor_keep_loaded in its CMakeLists.txt; System.loadLibrary never
// unloads it either), so its factory may stay registered.
const bool registered = (velkor::ConfigRegistry<velkor::R>::addProvider(&makeGreeting, 0x1), true);

// JNI calls come from any Java thread, binder threads included, and calls of
// findProvider on one instance must be serialised by their callers. So the app holds
// one instance for as long as it uses it (the instance's cache lives as long) and
// makes its lookups under a lock of its own. Never destroyed: a JNI call may still
// come while the process exits.
class Greetings {
 public:
  std::string value() {
    const std::lock_guard<std::mutex> lock(mLookups);
    auto greeting = mConfig->findProvider(0x1, "greeting");
    return greeting ? greeting->value() : "no provider";
  }

 private:
  std::mutex mLookups;
  const std::shared_ptr<velkor::Configuration<velkor::R>> mConfig =
      velkor::Configuration<velkor::R>::getInstance(1);
};
Greetings& greetings() {
  static Greetings* const instance = new Greetings;
  return *instance;
}

std::string describe() {
  char resolved[64];
  const int length = velkor::path_get_absolute(resolved, "../lib", "/data/app/files");
  __android_log_print(ANDROID_LOG_INFO, "App", "resolved %d characters", length);
  return greetings().value() + ", " + resolved;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int velkor_app_describe(char* out, int size) {
  return std::snprintf(out, static_cast<size_t>(size), "%s", describe().c_str());
}

#if __has_include(<jni.h>)
extern "C" JNIEXPORT jstring JNICALL Java_com_example_velkor_MainActivity_describe(JNIEnv* env,
                                                                                   jobject) {
  return env->NewStringUTF(describe().c_str());
}
#endif
