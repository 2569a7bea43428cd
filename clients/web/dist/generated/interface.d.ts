/** The host's interface description, exactly as the build described it. */
export declare const hostInterface: {
    readonly format: 1;
    readonly commands: readonly [{
        readonly name: "app_info";
        readonly runs: "immediate";
        readonly carriesSecret: false;
        readonly arguments: readonly [];
        readonly answer: {
            readonly type: "object";
            readonly members: readonly [{
                readonly key: "version";
                readonly value: {
                    readonly type: "string";
                };
            }, {
                readonly key: "platform";
                readonly value: {
                    readonly type: "string";
                    readonly values: readonly ["linux", "windows"];
                };
            }, {
                readonly key: "identifier";
                readonly value: {
                    readonly type: "string";
                };
            }, {
                readonly key: "appUrl";
                readonly value: {
                    readonly type: "string";
                };
            }, {
                readonly key: "updateManifestUrl";
                readonly value: {
                    readonly type: "nullable";
                    readonly of: {
                        readonly type: "string";
                    };
                };
            }, {
                readonly key: "pendingUpdate";
                readonly value: {
                    readonly type: "nullable";
                    readonly of: {
                        readonly type: "string";
                    };
                };
            }, {
                readonly key: "printProtocol";
                readonly value: {
                    readonly type: "integer";
                    readonly values: readonly [4];
                };
            }, {
                readonly key: "theme";
                readonly value: {
                    readonly type: "string";
                    readonly values: readonly ["dark", "light"];
                };
            }];
        };
        readonly errorForm: "text";
        readonly errors: readonly [{
            readonly message: {
                readonly before: "";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "{text}";
        }];
    }, {
        readonly name: "print_raw";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "host";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "port";
            readonly type: "port";
            readonly optional: false;
        }, {
            readonly key: "bytes";
            readonly type: "bytes";
            readonly optional: false;
        }, {
            readonly key: "jobId";
            readonly type: "string";
            readonly optional: true;
        }];
        readonly answer: {
            readonly type: "object";
            readonly members: readonly [{
                readonly key: "bytesWritten";
                readonly value: {
                    readonly type: "integer";
                };
            }];
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "payload_empty";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "print payload is empty";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "print payload is empty";
        }, {
            readonly code: "payload_too_large";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "print payload is ";
                readonly payload: "number";
                readonly after: " bytes; the limit is 65536";
            };
            readonly pattern: "print payload is {number} bytes; the limit is 65536";
        }, {
            readonly code: "host_not_private";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got ";
                readonly payload: "quoted";
                readonly after: "";
            };
            readonly pattern: "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got {quoted}";
        }, {
            readonly code: "port_not_allowed";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer port ";
                readonly payload: "number";
                readonly after: " is not allowed; use 9100, 9101, 9102 or 9103";
            };
            readonly pattern: "printer port {number} is not allowed; use 9100, 9101, 9102 or 9103";
        }, {
            readonly code: "connect_refused";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer refused the connection";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer refused the connection";
        }, {
            readonly code: "connect_timeout";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "no connection to the printer within the time limit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "no connection to the printer within the time limit";
        }, {
            readonly code: "write_timeout";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer did not accept the data within the time limit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer did not accept the data within the time limit";
        }, {
            readonly code: "connection_reset";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer closed the connection mid-print";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer closed the connection mid-print";
        }, {
            readonly code: "io_error";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer i/o error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "printer i/o error: {text}";
        }];
    }, {
        readonly name: "print_raw_v2";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "host";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "port";
            readonly type: "port";
            readonly optional: false;
        }, {
            readonly key: "bytes";
            readonly type: "bytes";
            readonly optional: false;
        }, {
            readonly key: "jobId";
            readonly type: "string";
            readonly optional: true;
        }, {
            readonly key: "deadlineMs";
            readonly type: "u64";
            readonly optional: false;
        }, {
            readonly key: "confirm";
            readonly type: "boolean";
            readonly optional: true;
        }];
        readonly answer: {
            readonly type: "object";
            readonly members: readonly [{
                readonly key: "bytesWritten";
                readonly value: {
                    readonly type: "integer";
                };
            }];
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "payload_empty";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "print payload is empty";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "print payload is empty";
        }, {
            readonly code: "payload_too_large";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "print payload is ";
                readonly payload: "number";
                readonly after: " bytes; the limit is 65536";
            };
            readonly pattern: "print payload is {number} bytes; the limit is 65536";
        }, {
            readonly code: "host_not_private";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got ";
                readonly payload: "quoted";
                readonly after: "";
            };
            readonly pattern: "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got {quoted}";
        }, {
            readonly code: "port_not_allowed";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer port ";
                readonly payload: "number";
                readonly after: " is not allowed; use 9100, 9101, 9102 or 9103";
            };
            readonly pattern: "printer port {number} is not allowed; use 9100, 9101, 9102 or 9103";
        }, {
            readonly code: "lease_expired";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the approval to print ran out before sending; nothing was sent";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the approval to print ran out before sending; nothing was sent";
        }, {
            readonly code: "connect_refused";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer refused the connection";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer refused the connection";
        }, {
            readonly code: "connect_timeout";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "no connection to the printer within the time limit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "no connection to the printer within the time limit";
        }, {
            readonly code: "write_timeout";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer did not accept the data within the time limit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer did not accept the data within the time limit";
        }, {
            readonly code: "connection_reset";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer closed the connection mid-print";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer closed the connection mid-print";
        }, {
            readonly code: "io_error";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer i/o error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "printer i/o error: {text}";
        }, {
            readonly code: "print_unconfirmed";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer did not confirm the ticket (";
                readonly payload: "text";
                readonly after: "); check whether it printed";
            };
            readonly pattern: "the printer did not confirm the ticket ({text}); check whether it printed";
            readonly payloadValues: readonly ["write failed", "write timed out", "no reply", "connection reset", "connection closed", "printer offline", "invalid printer status", "paper out", "invalid paper status"];
        }];
    }, {
        readonly name: "print_status_probe";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "host";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "port";
            readonly type: "port";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "object";
            readonly members: readonly [{
                readonly key: "supported";
                readonly value: {
                    readonly type: "boolean";
                };
            }];
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "host_not_private";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got ";
                readonly payload: "quoted";
                readonly after: "";
            };
            readonly pattern: "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got {quoted}";
        }, {
            readonly code: "port_not_allowed";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer port ";
                readonly payload: "number";
                readonly after: " is not allowed; use 9100, 9101, 9102 or 9103";
            };
            readonly pattern: "printer port {number} is not allowed; use 9100, 9101, 9102 or 9103";
        }, {
            readonly code: "connect_refused";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer refused the connection";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer refused the connection";
        }, {
            readonly code: "connect_timeout";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "no connection to the printer within the time limit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "no connection to the printer within the time limit";
        }, {
            readonly code: "io_error";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer i/o error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "printer i/o error: {text}";
        }];
    }, {
        readonly name: "list_system_printers";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [];
        readonly answer: {
            readonly type: "array";
            readonly items: {
                readonly type: "string";
            };
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "printer_unavailable";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer could not take the ticket: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "the printer could not take the ticket: {text}";
        }, {
            readonly code: "write_timeout";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer did not accept the data within the time limit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer did not accept the data within the time limit";
        }, {
            readonly code: "io_error";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer i/o error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "printer i/o error: {text}";
        }];
    }, {
        readonly name: "print_system";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "printerName";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "bytes";
            readonly type: "bytes";
            readonly optional: false;
        }, {
            readonly key: "jobId";
            readonly type: "string";
            readonly optional: true;
        }, {
            readonly key: "deadlineMs";
            readonly type: "u64";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "object";
            readonly members: readonly [{
                readonly key: "bytesWritten";
                readonly value: {
                    readonly type: "integer";
                };
            }];
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "payload_empty";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "print payload is empty";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "print payload is empty";
        }, {
            readonly code: "payload_too_large";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "print payload is ";
                readonly payload: "number";
                readonly after: " bytes; the limit is 65536";
            };
            readonly pattern: "print payload is {number} bytes; the limit is 65536";
        }, {
            readonly code: "lease_expired";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the approval to print ran out before sending; nothing was sent";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the approval to print ran out before sending; nothing was sent";
        }, {
            readonly code: "printer_name_invalid";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "that is not a printer name this computer could have";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "that is not a printer name this computer could have";
        }, {
            readonly code: "printer_not_found";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "no printer called ";
                readonly payload: "quoted";
                readonly after: " is installed on this computer";
            };
            readonly pattern: "no printer called {quoted} is installed on this computer";
        }, {
            readonly code: "printer_unavailable";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer could not take the ticket: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "the printer could not take the ticket: {text}";
        }, {
            readonly code: "write_timeout";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "the printer did not accept the data within the time limit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the printer did not accept the data within the time limit";
        }, {
            readonly code: "io_error";
            readonly errorType: "PrintError";
            readonly message: {
                readonly before: "printer i/o error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "printer i/o error: {text}";
        }];
    }, {
        readonly name: "save_text_file";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "fileName";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "mimeType";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "contents";
            readonly type: "string";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "object";
            readonly members: readonly [{
                readonly key: "outcome";
                readonly value: {
                    readonly type: "string";
                    readonly values: readonly ["saved"];
                };
            }, {
                readonly key: "path";
                readonly value: {
                    readonly type: "string";
                };
            }, {
                readonly key: "location";
                readonly value: {
                    readonly type: "string";
                    readonly values: readonly ["downloads"];
                };
            }];
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "invalid_name";
            readonly errorType: "ExportError";
            readonly message: {
                readonly before: "the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv";
        }, {
            readonly code: "unsupported_type";
            readonly errorType: "ExportError";
            readonly message: {
                readonly before: "only text/csv can be exported, got ";
                readonly payload: "quoted";
                readonly after: "";
            };
            readonly pattern: "only text/csv can be exported, got {quoted}";
        }, {
            readonly code: "empty";
            readonly errorType: "ExportError";
            readonly message: {
                readonly before: "there is nothing to export";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "there is nothing to export";
        }, {
            readonly code: "too_large";
            readonly errorType: "ExportError";
            readonly message: {
                readonly before: "the file is ";
                readonly payload: "number";
                readonly after: " bytes; the limit is 5242880";
            };
            readonly pattern: "the file is {number} bytes; the limit is 5242880";
        }, {
            readonly code: "io_error";
            readonly errorType: "ExportError";
            readonly message: {
                readonly before: "export storage error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "export storage error: {text}";
        }, {
            readonly code: "unavailable";
            readonly errorType: "ExportError";
            readonly message: {
                readonly before: "the export could not be handed to the device: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "the export could not be handed to the device: {text}";
        }];
    }, {
        readonly name: "set_window_theme";
        readonly runs: "immediate";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "theme";
            readonly type: "string";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "null";
        };
        readonly errorForm: "text";
        readonly errors: readonly [{
            readonly message: {
                readonly before: "theme must be dark or light";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "theme must be dark or light";
        }, {
            readonly message: {
                readonly before: "";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "{text}";
        }];
    }, {
        readonly name: "terminal_secret_get";
        readonly runs: "background";
        readonly carriesSecret: true;
        readonly arguments: readonly [{
            readonly key: "key";
            readonly type: "string";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "nullable";
            readonly of: {
                readonly type: "string";
            };
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "invalid_key";
            readonly errorType: "SecretError";
            readonly message: {
                readonly before: "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)";
        }, {
            readonly code: "secure_storage_unavailable";
            readonly errorType: "SecretError";
            readonly message: {
                readonly before: "secure storage is unavailable on this device: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "secure storage is unavailable on this device: {text}";
        }];
    }, {
        readonly name: "terminal_secret_set";
        readonly runs: "background";
        readonly carriesSecret: true;
        readonly arguments: readonly [{
            readonly key: "key";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "value";
            readonly type: "string";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "null";
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "invalid_key";
            readonly errorType: "SecretError";
            readonly message: {
                readonly before: "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)";
        }, {
            readonly code: "invalid_value";
            readonly errorType: "SecretError";
            readonly message: {
                readonly before: "secret value must be 1 to 1024 characters";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "secret value must be 1 to 1024 characters";
        }, {
            readonly code: "secure_storage_unavailable";
            readonly errorType: "SecretError";
            readonly message: {
                readonly before: "secure storage is unavailable on this device: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "secure storage is unavailable on this device: {text}";
        }];
    }, {
        readonly name: "terminal_secret_clear";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "key";
            readonly type: "string";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "null";
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "invalid_key";
            readonly errorType: "SecretError";
            readonly message: {
                readonly before: "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)";
        }, {
            readonly code: "secure_storage_unavailable";
            readonly errorType: "SecretError";
            readonly message: {
                readonly before: "secure storage is unavailable on this device: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "secure storage is unavailable on this device: {text}";
        }];
    }, {
        readonly name: "counter_next";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "seriesKey";
            readonly type: "string";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "integer";
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "invalid_key";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit";
        }, {
            readonly code: "counter_corrupt";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "the local counter file is unreadable, so no number was issued: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "the local counter file is unreadable, so no number was issued: {text}";
        }, {
            readonly code: "counter_overflow";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "the counter would pass the largest safe number";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the counter would pass the largest safe number";
        }, {
            readonly code: "io_error";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "counter storage error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "counter storage error: {text}";
        }];
    }, {
        readonly name: "counter_peek";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "seriesKey";
            readonly type: "string";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "integer";
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "invalid_key";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit";
        }, {
            readonly code: "counter_corrupt";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "the local counter file is unreadable, so no number was issued: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "the local counter file is unreadable, so no number was issued: {text}";
        }, {
            readonly code: "io_error";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "counter storage error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "counter storage error: {text}";
        }];
    }, {
        readonly name: "counter_raise_floor";
        readonly runs: "background";
        readonly carriesSecret: false;
        readonly arguments: readonly [{
            readonly key: "seriesKey";
            readonly type: "string";
            readonly optional: false;
        }, {
            readonly key: "floor";
            readonly type: "u64";
            readonly optional: false;
        }];
        readonly answer: {
            readonly type: "integer";
        };
        readonly errorForm: "command_error";
        readonly errors: readonly [{
            readonly code: "invalid_key";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit";
        }, {
            readonly code: "counter_corrupt";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "the local counter file is unreadable, so no number was issued: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "the local counter file is unreadable, so no number was issued: {text}";
        }, {
            readonly code: "counter_overflow";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "the counter would pass the largest safe number";
                readonly payload: "none";
                readonly after: "";
            };
            readonly pattern: "the counter would pass the largest safe number";
        }, {
            readonly code: "io_error";
            readonly errorType: "CounterError";
            readonly message: {
                readonly before: "counter storage error: ";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "counter storage error: {text}";
        }];
    }, {
        readonly name: "shell_ready";
        readonly runs: "immediate";
        readonly carriesSecret: false;
        readonly arguments: readonly [];
        readonly answer: {
            readonly type: "null";
        };
        readonly errorForm: "text";
        readonly errors: readonly [{
            readonly message: {
                readonly before: "";
                readonly payload: "text";
                readonly after: "";
            };
            readonly pattern: "{text}";
        }];
    }];
    readonly bridgeErrors: readonly [{
        readonly condition: "not_allowed";
        readonly pattern: "Command {name} not allowed by ACL";
    }, {
        readonly condition: "not_found";
        readonly pattern: "Command {name} not found";
    }, {
        readonly condition: "missing_key";
        readonly pattern: "command {command} missing required key {key}";
    }, {
        readonly condition: "invalid_args";
        readonly pattern: "invalid args `{key}` for command `{command}`: {mismatch}";
    }, {
        readonly condition: "bytes_payload";
        readonly pattern: "command {command} expected a value for key {key} but the IPC call used a bytes payload";
    }, {
        readonly condition: "invalid_json";
        readonly pattern: "invalid args for command `{command}`: {fault}";
    }, {
        readonly condition: "not_handled";
        readonly pattern: "the host could not handle command {name}: {text}";
    }, {
        readonly condition: "malformed";
        readonly pattern: "malformed bridge message";
    }];
    readonly mismatch: {
        readonly invalidType: "invalid type: {unexpected}, expected {expected}";
        readonly invalidValue: "invalid value: {unexpected}, expected {expected}";
        readonly expected: {
            readonly string: "a string";
            readonly port: "u16";
            readonly u64: "u64";
            readonly bytes: "a sequence";
            readonly boolean: "a boolean";
            readonly byte: "u8";
        };
        readonly unexpected: {
            readonly null: "null";
            readonly true: "boolean `true`";
            readonly false: "boolean `false`";
            readonly integer: "integer `{value}`";
            readonly float: "floating point `{value}`";
            readonly string: "string {json}";
            readonly array: "sequence";
            readonly object: "map";
        };
    };
    readonly limits: {
        readonly largestSafeNumber: 9007199254740991;
        readonly seriesKeyLength: 96;
        readonly secretKeyLength: 80;
        readonly secretValueLength: 1024;
        readonly secretValueUtf16Bytes: 2560;
        readonly exportNameLength: 120;
        readonly exportBytes: 5242880;
        readonly ticketBytes: 65536;
        readonly printerPorts: readonly [9100, 9101, 9102, 9103];
        readonly printerNameLength: 200;
    };
};
export type HostInterface = typeof hostInterface;
/** The name of every command the host offers. */
export type CommandName = 'app_info' | 'print_raw' | 'print_raw_v2' | 'print_status_probe' | 'list_system_printers' | 'print_system' | 'save_text_file' | 'set_window_theme' | 'terminal_secret_get' | 'terminal_secret_set' | 'terminal_secret_clear' | 'counter_next' | 'counter_peek' | 'counter_raise_floor' | 'shell_ready';
/** What a command without arguments takes: nothing, or an empty object. */
export type NoArguments = {
    readonly [key: string]: never;
};
/** The arguments of each command, keyed by command name. */
export interface CommandArgsMap {
    app_info: NoArguments;
    print_raw: {
        host: string;
        port: number;
        bytes: Uint8Array | readonly number[];
        jobId?: string | null;
    };
    print_raw_v2: {
        host: string;
        port: number;
        bytes: Uint8Array | readonly number[];
        jobId?: string | null;
        deadlineMs: number;
        confirm?: boolean | null;
    };
    print_status_probe: {
        host: string;
        port: number;
    };
    list_system_printers: NoArguments;
    print_system: {
        printerName: string;
        bytes: Uint8Array | readonly number[];
        jobId?: string | null;
        deadlineMs: number;
    };
    save_text_file: {
        fileName: string;
        mimeType: string;
        contents: string;
    };
    set_window_theme: {
        theme: string;
    };
    terminal_secret_get: {
        key: string;
    };
    terminal_secret_set: {
        key: string;
        value: string;
    };
    terminal_secret_clear: {
        key: string;
    };
    counter_next: {
        seriesKey: string;
    };
    counter_peek: {
        seriesKey: string;
    };
    counter_raise_floor: {
        seriesKey: string;
        floor: number;
    };
    shell_ready: NoArguments;
}
/** The commands that need an arguments object (at least one key is required). */
export type CommandWithRequiredArgs = 'print_raw' | 'print_raw_v2' | 'print_status_probe' | 'print_system' | 'save_text_file' | 'set_window_theme' | 'terminal_secret_get' | 'terminal_secret_set' | 'terminal_secret_clear' | 'counter_next' | 'counter_peek' | 'counter_raise_floor';
export type CommandArgs<N extends CommandName> = CommandArgsMap[N];
/** What each command answers when it succeeds, keyed by command name. */
export interface CommandAnswerMap {
    app_info: {
        version: string;
        platform: 'linux' | 'windows';
        identifier: string;
        appUrl: string;
        updateManifestUrl: string | null;
        pendingUpdate: string | null;
        printProtocol: 4;
        theme: 'dark' | 'light';
    };
    print_raw: {
        bytesWritten: number;
    };
    print_raw_v2: {
        bytesWritten: number;
    };
    print_status_probe: {
        supported: boolean;
    };
    list_system_printers: string[];
    print_system: {
        bytesWritten: number;
    };
    save_text_file: {
        outcome: 'saved';
        path: string;
        location: 'downloads';
    };
    set_window_theme: null;
    terminal_secret_get: string | null;
    terminal_secret_set: null;
    terminal_secret_clear: null;
    counter_next: number;
    counter_peek: number;
    counter_raise_floor: number;
    shell_ready: null;
}
export type CommandAnswer<N extends CommandName> = CommandAnswerMap[N];
/** The codes of the {code, message} errors each command can answer (never: none). */
export interface CommandErrorCodeMap {
    app_info: never;
    print_raw: 'payload_empty' | 'payload_too_large' | 'host_not_private' | 'port_not_allowed' | 'connect_refused' | 'connect_timeout' | 'write_timeout' | 'connection_reset' | 'io_error';
    print_raw_v2: 'payload_empty' | 'payload_too_large' | 'host_not_private' | 'port_not_allowed' | 'lease_expired' | 'connect_refused' | 'connect_timeout' | 'write_timeout' | 'connection_reset' | 'io_error' | 'print_unconfirmed';
    print_status_probe: 'host_not_private' | 'port_not_allowed' | 'connect_refused' | 'connect_timeout' | 'io_error';
    list_system_printers: 'printer_unavailable' | 'write_timeout' | 'io_error';
    print_system: 'payload_empty' | 'payload_too_large' | 'lease_expired' | 'printer_name_invalid' | 'printer_not_found' | 'printer_unavailable' | 'write_timeout' | 'io_error';
    save_text_file: 'invalid_name' | 'unsupported_type' | 'empty' | 'too_large' | 'io_error' | 'unavailable';
    set_window_theme: never;
    terminal_secret_get: 'invalid_key' | 'secure_storage_unavailable';
    terminal_secret_set: 'invalid_key' | 'invalid_value' | 'secure_storage_unavailable';
    terminal_secret_clear: 'invalid_key' | 'secure_storage_unavailable';
    counter_next: 'invalid_key' | 'counter_corrupt' | 'counter_overflow' | 'io_error';
    counter_peek: 'invalid_key' | 'counter_corrupt' | 'io_error';
    counter_raise_floor: 'invalid_key' | 'counter_corrupt' | 'counter_overflow' | 'io_error';
    shell_ready: never;
}
export type CommandErrorCode<N extends CommandName> = CommandErrorCodeMap[N];
/** Every error code of every command. */
export type ErrorCode = 'payload_empty' | 'payload_too_large' | 'host_not_private' | 'port_not_allowed' | 'connect_refused' | 'connect_timeout' | 'write_timeout' | 'connection_reset' | 'io_error' | 'lease_expired' | 'print_unconfirmed' | 'printer_unavailable' | 'printer_name_invalid' | 'printer_not_found' | 'invalid_name' | 'unsupported_type' | 'empty' | 'too_large' | 'unavailable' | 'invalid_key' | 'secure_storage_unavailable' | 'invalid_value' | 'counter_corrupt' | 'counter_overflow';
/** How each command fails: a {code, message} object, a plain text, or not at all. */
export type CommandErrorForm<N extends CommandName> = Extract<HostInterface['commands'][number], {
    readonly name: N;
}>['errorForm'];
/** The conditions under which the bridge rejects a call before any command runs. */
export type BridgeCondition = HostInterface['bridgeErrors'][number]['condition'];
