// SPDX-License-Identifier: Apache-2.0
// The Android Gradle plugin 8.5 needs Gradle 8.7 or later (gradle/wrapper names it).
plugins {
    id("com.android.application") version "8.5.2" apply false
    id("org.jetbrains.kotlin.android") version "1.9.24" apply false
}
