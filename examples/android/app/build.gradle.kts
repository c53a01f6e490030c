// SPDX-License-Identifier: Apache-2.0
// The app module: a Kotlin activity and its native library, libapp.so, built with
// velkor by src/main/cpp/CMakeLists.txt.
plugins {
    id("com.android.application")
    id("org.jetbrains.kotlin.android")
}

android {
    namespace = "com.example.velkor"
    compileSdk = 34
    // NDK r27 or later: its libc++_shared.so, which the APK carries beside libapp.so and
    // libvelkor.so, is aligned for 16 KB pages (the plugin's default NDK, r26, has one
    // aligned for 4 KB only, which a device with 16 KB pages cannot load).
    ndkVersion = "27.2.12479018"

    defaultConfig {
        applicationId = "com.example.velkor"
        minSdk = 24
        targetSdk = 34
        versionCode = 1
        versionName = "1.0"
        externalNativeBuild {
            cmake {
                // velkor refuses the NDK's default, c++_static: every module of the
                // process must share one C++ runtime. With r27, the app's own libraries
                // are aligned for 16 KB pages when asked (r28 and later do it unasked).
                arguments += listOf(
                    "-DANDROID_STL=c++_shared",
                    "-DANDROID_SUPPORT_FLEXIBLE_PAGE_SIZES=ON",
                )
            }
        }
        ndk {
            abiFilters += listOf("arm64-v8a", "armeabi-v7a", "x86_64")
        }
    }
    externalNativeBuild {
        cmake {
            path = file("src/main/cpp/CMakeLists.txt")
            // velkor needs CMake 3.25 or later: install it with the SDK manager
            // (SDK Tools, CMake), or name a CMake on the PATH.
            version = "3.25.0+"
        }
    }
    compileOptions {
        sourceCompatibility = JavaVersion.VERSION_17
        targetCompatibility = JavaVersion.VERSION_17
    }
    kotlinOptions {
        jvmTarget = "17"
    }
}
