// The load-time initialiser and unload-time finaliser of the plug-in.
