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
} | {
    kind: "feed";
    text: string;
    count: number;
} | {
    kind: "more";
    text: string;
    count: number;
};
export declare const feedLinesDrawn = 4;
export declare const maxTicketLines = 1000;
export interface RenderedTicket {
    lines: TicketLine[];
    html: string;
}
export declare function renderTicket(bytes: Uint8Array): RenderedTicket;
