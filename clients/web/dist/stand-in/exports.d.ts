import { type Outcome } from "./errors.js";
import type { Description } from "./description.js";
export declare function isValidExportName(name: string, maxLength: number): boolean;
export declare function numberedName(name: string, attempt: number): string;
export interface SavedExport {
    outcome: "saved";
    path: string;
    location: "downloads";
}
export declare class Exports {
    private readonly description;
    private readonly downloadsPath;
    private readonly offer;
    unavailable: string | undefined;
    private readonly taken;
    constructor(description: Description, downloadsPath: string, offer: (name: string, contents: string) => void);
    private error;
    save(fileName: string, mimeType: string, contents: string): Outcome<SavedExport>;
    forget(): void;
}
