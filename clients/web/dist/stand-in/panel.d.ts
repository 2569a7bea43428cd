import type { StandInController } from "./index.js";
export interface Panel {
    remove(): void;
}
export declare function mountPanel(document: Document, controller: StandInController): Panel;
