// SPDX-License-Identifier: Apache-2.0
// The lines of an app module's build file that build its native part with velkor.
// Not built by velkor's tests (no Android SDK here): see the README.
android {
    defaultConfig {
        minSdk = 24
        externalNativeBuild {
            cmake {
                // velkor refuses the NDK's default, c++_static.
                arguments += listOf("-DANDROID_STL=c++_shared")
            }
        }
        ndk {
            abiFilters += listOf("arm64-v8a", "armeabi-v7a", "x86_64")
        }
    }
    externalNativeBuild {
        cmake {
            path = file("src/main/cpp/CMakeLists.txt")
            version = "3.25.0+"
        }
    }
}
