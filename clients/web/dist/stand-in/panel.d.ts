import type { StandInController } from "./index.js";
export interface Panel {
    remove(): void;
}
export declare const panelTickets = 50;
export declare function mountPanel(document: Document, controller: StandInController): Panel;
