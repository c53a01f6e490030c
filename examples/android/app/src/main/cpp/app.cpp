// SPDX-License-Identifier: Apache-2.0
// The app's native library: a provider of kind R registered when the library is
// loaded, and one call that uses it. Java or Kotlin reaches it through JNI
// (Java_com_example_velkor_MainActivity_describe); other native code, and the host
// check of this example, through velkor_app_describe.

#include <android/log.h>
#include <velkor/velkor.h>

#include <cstdio>
#include <memory>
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

// The library is never unloaded (System.loadLibrary keeps it), so its factory may
// stay registered for the life of the process.
const bool registered = (velkor::ConfigRegistry<velkor::R>::addProvider(&makeGreeting, 0x1), true);

std::string describe() {
  auto config = velkor::Configuration<velkor::R>::getInstance(1);
  auto greeting = config->findProvider(0x1, "greeting");
  char resolved[64];
  const int length = velkor::path_get_absolute(resolved, "../lib", "/data/app/files");
  __android_log_print(ANDROID_LOG_INFO, "App", "resolved %d characters", length);
  return (greeting ? greeting->value() : std::string("no provider")) + ", " + resolved;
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
