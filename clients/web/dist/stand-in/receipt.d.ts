export type Align = "left" | "center" | "right";
export interface Span {
    text: string;
    bold: boolean;
    underline: boolean;
    width: number;
    height: number;
    marker?: boolean;
}
export type TicketLine = {
    kind: "text";
    align: Align;
    text: string;
    spans: Span[];
} | {
    kind: "box";
    align: Align;
    text: string;
} | {
    kind: "cut";
    text: string;
    partial: boolean;
};
export interface RenderedTicket {
    lines: TicketLine[];
    html: string;
}
export declare function renderTicket(bytes: Uint8Array): RenderedTicket;
