// SPDX-License-Identifier: Apache-2.0
package com.example.velkor

import android.app.Activity
import android.os.Bundle
import android.widget.TextView

// Shows what the native library's provider says. describe() may be called from any
// thread: the library serialises its own lookups.
class MainActivity : Activity() {
    external fun describe(): String

    override fun onCreate(savedInstanceState: Bundle?) {
        super.onCreate(savedInstanceState)
        setContentView(TextView(this).apply { text = describe() })
    }

    companion object {
        init {
            System.loadLibrary("app")
        }
    }
}
