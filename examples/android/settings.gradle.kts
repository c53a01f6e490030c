// SPDX-License-Identifier: Apache-2.0
// A minimal Android app that uses velkor from its native library. Open this folder in
// Android Studio, or build it with `gradle :app:assembleDebug` (Gradle 8.7 or later, as
// gradle/wrapper/gradle-wrapper.properties says; the Android SDK with NDK r27, the
// version app/build.gradle.kts names, and the SDK's CMake 3.25 or later installed).
pluginManagement {
    repositories {
        google()
        mavenCentral()
        gradlePluginPortal()
    }
}
dependencyResolutionManagement {
    repositoriesMode.set(RepositoriesMode.FAIL_ON_PROJECT_REPOS)
    repositories {
        google()
        mavenCentral()
    }
}
rootProject.name = "velkor-example"
include(":app")
